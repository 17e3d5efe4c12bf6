// The real program in serve mode, driven over HTTP from outside.

#include <signal.h>

#include <gtest/gtest.h>
#include <httplib.h>

#include <fstream>

#include "app/program.h"
#include "support/temp_app_root.h"
#include "support/xvfb.h"

namespace glyphwick::testing {
namespace {

// env:progress events are removed before sequences are compared; the test pins only their place at
// the front, not their number.
std::vector<std::string> withoutProgress(const std::vector<std::string>& names) {
    std::vector<std::string> out;
    for (auto& n : names)
        if (n != "env:progress")
            out.push_back(n);
    return out;
}

// Processes whose command line mentions the path: scene processes carry their script's absolute path.
std::vector<std::string> processesUnder(const std::filesystem::path& root) {
    // Each /proc entry is tried; entries that are not processes, or processes that exit during the
    // scan, give an empty command line. The entry's name, the pid, leads each result.
    std::vector<std::string> found;
    for (auto& entry : std::filesystem::directory_iterator("/proc")) {
        std::ifstream in(entry.path() / "cmdline", std::ios::binary);
        std::string cmdline((std::istreambuf_iterator<char>(in)), {});
        if (cmdline.find((root / "Scripts").string()) != std::string::npos)
            found.push_back(entry.path().filename().string() + " " + cmdline);
    }
    return found;
}

// plt.show() blocks while the figure window is open, so the scene process keeps running until it
// is stopped.
constexpr const char* kShowScript = R"(import matplotlib.pyplot as plt
plt.plot([0, 1, 2], [0, 1, 4])
plt.title("run")
plt.show()
)";

TEST(ServeMode, FirstStartCreatesTheExampleSceneWithEventsInOrder) {
    TempAppRoot root;
    // The shared runtime is linked in, so the environment can report ready at start-up.
    LinkSharedRuntime(root.Path());
    auto program = Program::Serve(root.Path());
    ASSERT_TRUE(program);
    // Connected before InitializeApp, so the events of start-up are all captured.
    EventStream events(program->Port(), program->Token());
    ASSERT_TRUE(events.Connected());

    auto init = program->Result("InitializeApp");
    EXPECT_EQ(init["environment"]["code"], "ready");
    auto ws = init["workspace"];
    EXPECT_EQ(ws["currentWorkspace"], "工作区_01");
    EXPECT_EQ(ws["scripts"], Json{"示例函数图"});
    EXPECT_EQ(ws["currentFile"], "示例函数图");
    EXPECT_EQ(ws["document"]["filename"], "示例函数图");
    EXPECT_NE(ws["document"]["code"].get<std::string>().find("示例函数图.py"), std::string::npos);
    EXPECT_EQ(ws["workspaces"], Json::parse(R"([{"name":"工作区_01","sceneCount":1}])"));
    EXPECT_EQ(root.Read("Scripts/工作区_01/示例函数图/main.py"), ws["document"]["code"].get<std::string>());

    // Start-up sends scripts:loaded twice; waiting for the second one means the list read below is
    // complete.
    ASSERT_TRUE(events.WaitFor("scripts:loaded", 10s, 2));
    auto names = events.Names();
    ASSERT_GE(names.size(), 3u);
    EXPECT_EQ(names.front(), "env:progress");
    EXPECT_EQ(withoutProgress(names),
              (std::vector<std::string>{"env:status", "app:ready", "scripts:loaded", "scripts:loaded"}));
    auto all = events.Events();
    // The last event is that second scripts:loaded.
    EXPECT_EQ(all.back().data, Json::parse(R"({"filename":"示例函数图","message":"1 scripts loaded"})"));
    for (auto& e : all) {
        if (e.name == "app:ready") {
            EXPECT_EQ(e.data, Json::object());
        }
    }

    program->Signal(SIGTERM);
    EXPECT_EQ(program->Wait(), 0) << program->Stderr();
    // The first newline is the last character only when stdout is exactly one line.
    EXPECT_EQ(program->Stdout().find('\n'), program->Stdout().size() - 1) << "only the URL line is printed";
}

TEST(ServeMode, SecondInstanceExitsWithTheLockMessage) {
    TempAppRoot first, second;
    auto running = Program::Serve(first.Path());
    ASSERT_TRUE(running);
    // Built directly rather than through Serve, so the lock failure is seen instead of retried.
    Program again(second.Path(), {"--serve"});
    EXPECT_EQ(again.Wait(), 1);
    EXPECT_EQ(again.Stdout(), "");
    auto err = again.Stderr();
    EXPECT_TRUE(err.starts_with("Glyphwick Startup Error\nGlyphwick failed to start.\n\nError: failed to acquire "
                                "single-instance lock on 127.0.0.1:49152: "))
        << err;
    EXPECT_FALSE(std::filesystem::exists(second / "Scripts")) << "nothing is built after a failed lock";
    // The first instance is not disturbed.
    EXPECT_EQ(running->Result("GetScriptList"), Json::array());
}

TEST(ServeMode, LoopbackContract) {
    TempAppRoot root;
    auto program = Program::Serve(root.Path());
    ASSERT_TRUE(program);
    const int port = program->Port();
    const std::string token = program->Token();
    const std::string host = "127.0.0.1:" + std::to_string(port);
    // The token is 64 characters long.
    EXPECT_EQ(token.size(), 64u);

    httplib::Client client("127.0.0.1", port);
    // Returns -1 when no response came; every response is also checked for Access-Control-
    // headers.
    auto status = [&](const std::string& method, const std::string& path, httplib::Headers headers,
                      const std::string& body = "") {
        auto res = method == "GET" ? client.Get(path.c_str(), headers)
                                   : client.Post(path.c_str(), headers, body, "application/json");
        if (!res)
            return -1;
        for (auto& [name, _] : res->headers)
            EXPECT_FALSE(name.starts_with("Access-Control-")) << path << " sent " << name;
        return res->status;
    };
    const std::string call = R"({"method":"GetScriptList","args":[]})";
    struct Case {
        const char* what;
        std::string method, path;
        httplib::Headers headers;
        std::string body;
        int want;
    };
    for (auto& c : std::vector<Case>{
             {"page with token", "GET", "/?token=" + token, {}, "", 200},
             {"page without token", "GET", "/", {}, "", 403},
             {"page with a wrong token", "GET", "/?token=" + std::string(64, '0'), {}, "", 403},
             {"page via localhost", "GET", "/?token=" + token, {{"Host", "localhost:" + std::to_string(port)}}, "", 200},
             {"rebinding host", "GET", "/?token=" + token, {{"Host", "evil.example:" + std::to_string(port)}}, "", 403},
             {"other port in host", "GET", "/?token=" + token, {{"Host", "127.0.0.1:1"}}, "", 403},
             {"call", "POST", "/api/call", {{"X-Glyphwick-Token", token}}, call, 200},
             {"call without token", "POST", "/api/call", {}, call, 403},
             {"call with token in query only", "POST", "/api/call?token=" + token, {}, call, 403},
             {"call with a cut token", "POST", "/api/call", {{"X-Glyphwick-Token", token.substr(1)}}, call, 403},
             {"call from a rebinding host", "POST", "/api/call", {{"X-Glyphwick-Token", token}, {"Host", "evil:80"}}, call, 403},
             {"malformed body", "POST", "/api/call", {{"X-Glyphwick-Token", token}}, "{\"method\":", 400},
             {"events without token", "GET", "/api/events", {}, "", 403},
             {"test hooks are off", "POST", "/api/test/dialog", {{"X-Glyphwick-Token", token}}, R"({"path":"/x"})", 404},
             {"unknown page file", "GET", "/nothing.js?token=" + token, {}, "", 404},
         }) {
        EXPECT_EQ(status(c.method, c.path, c.headers, c.body), c.want) << c.what;
    }

    auto page = client.Get(("/?token=" + token).c_str());
    ASSERT_TRUE(page);
    EXPECT_NE(page->get_header_value("Content-Security-Policy").find("script-src 'self' 'wasm-unsafe-eval'"),
              std::string::npos);
    EXPECT_EQ(page->get_header_value("Content-Type"), "text/html; charset=utf-8");
    // Nothing is compressed on loopback: compressing on the fly held the page's script back a second.
    auto plain = client.Get(("/?token=" + token).c_str(), {{"Accept-Encoding", "br, gzip"}});
    ASSERT_TRUE(plain);
    EXPECT_FALSE(plain->has_header("Content-Encoding"));
    EXPECT_EQ(plain->body, page->body);

    // The page cookie is a secret of its own: it opens page files, never the API, and never holds the token.
    auto cookie = page->get_header_value("Set-Cookie");
    ASSERT_TRUE(cookie.starts_with("glyphwick_page=")) << cookie;
    EXPECT_NE(cookie.find("HttpOnly; SameSite=Strict"), std::string::npos) << cookie;
    EXPECT_EQ(cookie.find(token), std::string::npos) << "the page cookie must not carry the API token";
    // The name=value pair alone, without the cookie's attributes.
    const std::string pageCookie = cookie.substr(0, cookie.find(';'));
    EXPECT_EQ(status("GET", "/", {{"Cookie", pageCookie}}), 200);
    EXPECT_EQ(status("POST", "/api/call", {{"Cookie", pageCookie}}, call), 403);
    EXPECT_EQ(status("GET", "/api/events", {{"Cookie", pageCookie}}), 403);
    // The API token used as the cookie value is refused.
    EXPECT_EQ(status("GET", "/", {{"Cookie", "glyphwick_page=" + token}}), 403);

    // A 65 MiB body with the token is turned away with 413.
    auto huge = client.Post("/api/call", {{"X-Glyphwick-Token", token}}, std::string(65u << 20, ' '), "application/json");
    ASSERT_TRUE(huge);
    EXPECT_EQ(huge->status, 413);

    EXPECT_EQ(program->Error("NoSuchMethod"), "当前运行中的后端版本还不支持 NoSuchMethod，请重启应用后再试");
    EXPECT_EQ(program->Error("SaveScript", Json{"a"}), "SaveScript: expected 2 arguments, got 1");

    // Readers that go away do not hold up calls.
    for (int i = 0; i < 12; ++i)
        EventStream gone(port, token);
    std::vector<std::jthread> callers;
    std::atomic<int> answered = 0;
    for (int i = 0; i < 16; ++i)
        callers.emplace_back([&] {
            if (program->Call("GetScriptList").contains("result"))
                ++answered;
        });
    // Clearing the jthreads joins them all, so answered holds its final count when checked.
    callers.clear();
    EXPECT_EQ(answered, 16);
    // A new reader still connects and receives the scripts:loaded from the call after it.
    EventStream live(port, token);
    EXPECT_TRUE(live.Connected());
    program->Result("GetScriptList");
    EXPECT_TRUE(live.WaitFor("scripts:loaded", 10s));

    program->Signal(SIGINT);
    EXPECT_EQ(program->Wait(), 0) << program->Stderr();
}

TEST(ServeMode, SceneAndWorkspaceMethods) {
    TempAppRoot root;
    LinkSharedRuntime(root.Path());
    auto program = Program::Serve(root.Path(), {"--test-hooks"});
    ASSERT_TRUE(program);
    EventStream events(program->Port(), program->Token());
    program->Result("InitializeApp");

    auto snapshot = program->Result("CreateWorkspace", Json{"几何"});
    EXPECT_EQ(snapshot["currentWorkspace"], "几何");
    EXPECT_EQ(snapshot["scripts"], Json{"几何"});
    // The third scripts:loaded: two from start-up, one from creating the workspace.
    ASSERT_TRUE(events.WaitFor("scripts:loaded", 10s, 3));
    EXPECT_EQ(events.Events().back().data, Json::parse(R"({"filename":"几何","message":"1 scripts loaded"})"));

    // Saved under a name ending in .py; the event below reports it without the extension.
    program->Result("SaveScript", Json{"第二.py", "x = 2\n"});
    ASSERT_TRUE(events.WaitFor("script:saved"));
    EXPECT_EQ(events.Events().back().data, Json::parse(R"({"filename":"第二","message":"script saved"})"));
    snapshot = program->Result("RenameScript", Json{"第二", "第三"});
    EXPECT_EQ(snapshot["currentFile"], "第三");
    EXPECT_EQ(snapshot["scripts"], (Json{"几何", "第三"}));

    // The rename's own list event first, so that it cannot arrive inside the count below.
    ASSERT_TRUE(events.WaitFor("scripts:loaded", 10s, 4));
    // A plain file directly under Scripts, used as a workspace name that must be refused.
    root.Write("Scripts/readme.txt", "x");
    auto before = events.Events().size();
    EXPECT_EQ(program->Error("SwitchWorkspace", Json{"readme.txt"}), "workspace \"readme.txt\" is not a directory");
    snapshot = program->Result("SwitchWorkspace", Json{"工作区_01"});
    EXPECT_EQ(snapshot["currentFile"], "示例函数图");
    ASSERT_TRUE(events.WaitFor("scripts:loaded", 10s, 5));
    // Exactly one new event, the scripts:loaded of the successful switch: the refused one sent
    // nothing.
    EXPECT_EQ(events.Events().size(), before + 1) << "the refused switch emitted something: " << Json(events.Names()).dump();

    // The dialog answer a test sets in advance.
    httplib::Client client("127.0.0.1", program->Port());
    // Posted directly instead of through AnswerDialog, so the status can be checked with EXPECT.
    auto set = client.Post("/api/test/dialog", {{"X-Glyphwick-Token", program->Token()}}, R"({"path":"/tmp/x.gwk"})",
                           "application/json");
    ASSERT_TRUE(set);
    EXPECT_EQ(set->status, 200);

    // Quit from the page ends the server like a closed window.
    program->Result("Quit");
    EXPECT_EQ(program->Wait(), 0) << program->Stderr();
}

TEST(ServeMode, AISettingsKeepTheKeyOffTheDiskAndOutOfTheLogs) {
    TempAppRoot root;
    auto program = Program::Serve(root.Path());
    ASSERT_TRUE(program);
    // Settings before anything is saved.
    EXPECT_EQ(program->Result("GetAISettings"), Json::parse(R"({"mode":"free","url":"","key":"","model":""})"));
    // The end of the key, 91c4e0, is the marker searched for on disk and in the output below.
    const Json record = {{"mode", "custom"}, {"url", "http://127.0.0.1:8000/v1"}, {"key", "sk-serve-91c4e0"}, {"model", "m"}};
    EXPECT_EQ(program->Result("SaveAISettings", Json::array({record})), record);
    EXPECT_EQ(program->Result("GetAISettings"), record);
    // The saved settings file does not contain the marker, and a secret.key exists under the XDG
    // config folder.
    EXPECT_EQ(root.Read("config/ai-settings.json").find("91c4e0"), std::string::npos);
    EXPECT_TRUE(std::filesystem::exists(root / ".xdg-config/glyphwick/secret.key"));
    program->Result("Quit");
    EXPECT_EQ(program->Wait(), 0) << program->Stderr();
    // Neither stdout nor stderr ever showed the marker.
    EXPECT_EQ(program->Stdout().find("91c4e0"), std::string::npos);
    EXPECT_EQ(program->Stderr().find("91c4e0"), std::string::npos);
}

// A started program whose first scene runs and has shown its figure window under Xvfb.
class RunningScene : public ::testing::Test {
protected:
    // Starts the program on an Xvfb display with the shared runtime, connects an event stream, and
    // runs kShowScript in the example scene; the run must report run:ready within 120 seconds.
    void SetUp() override {
        auto display = EnsureXvfb();
        LinkSharedRuntime(root.Path());
        program = Program::Serve(root.Path(), {}, display);
        ASSERT_TRUE(program);
        events.emplace(program->Port(), program->Token());
        program->Result("InitializeApp");
        // SaveAndRun answers with a null result; the outcome arrives only as events.
        EXPECT_EQ(program->Result("SaveAndRun", Json{"示例函数图.py", kShowScript}), Json());
        auto ready = events->WaitFor("run:ready", 120s);
        ASSERT_TRUE(ready) << program->Stderr();
        EXPECT_EQ(*ready, Json::parse(R"({"filename":"示例函数图","message":"python visualization ready"})"));
    }

    TempAppRoot root;
    std::unique_ptr<Program> program;
    // Optional so it can be built in SetUp once the program's port and token are known.
    std::optional<EventStream> events;
};

TEST_F(RunningScene, RunShowsItsWindowAndStops) {
    // While a scene runs, a second run and a runtime rebuild are both refused.
    EXPECT_EQ(program->Error("SaveAndRun", Json{"示例函数图", kShowScript}), "a python script is already running");
    EXPECT_EQ(program->Error("RebuildRuntime"), "请先停止当前 Python 进程，再重建 Runtime");

    auto stop = program->Result("StopCurrentRun");
    EXPECT_EQ(stop, Json::parse(R"({"handled":true,"message":"已发送终止当前 Python 进程的请求"})"));
    auto stopped = events->WaitFor("run:stopped", 60s);
    ASSERT_TRUE(stopped);
    EXPECT_EQ(*stopped, Json::parse(R"({"filename":"示例函数图","message":"python process stopped"})"));

    // Keeps run events and script:saved in order to show where the saves fall.
    std::vector<std::string> runEvents;
    for (auto& name : events->Names())
        if (name.starts_with("run:") || name == "script:saved")
            runEvents.push_back(name);
    // The refused second run still saved its code first.
    EXPECT_EQ(runEvents, (std::vector<std::string>{"script:saved", "run:started", "run:ready", "script:saved",
                                                   "run:stopped"}));
    // With nth at its default of 1, this is the first script:saved, the one from the run in SetUp.
    auto saved = events->WaitFor("script:saved");
    EXPECT_EQ(*saved, Json::parse(R"({"filename":"示例函数图","message":"script saved before run"})"));
    program->Signal(SIGTERM);
    EXPECT_EQ(program->Wait(), 0) << program->Stderr();
}

TEST_F(RunningScene, TerminationStopsItAndReleasesTheLock) {
    // While the scene runs, at least one process carries the root's Scripts path.
    EXPECT_FALSE(processesUnder(root.Path()).empty());

    program->Signal(SIGTERM);
    EXPECT_EQ(program->Wait(), 0) << program->Stderr();
    // After the program's clean exit, no process carrying the root's Scripts path remains.
    EXPECT_EQ(processesUnder(root.Path()), std::vector<std::string>{}) << "a scene process outlived the program";
    // The lock is free again at once.
    Program next(root.Path(), {"--serve"});
    ASSERT_TRUE(next.WaitURL()) << next.Stderr();
    next.Signal(SIGTERM);
    EXPECT_EQ(next.Wait(), 0);
}

}  // namespace
}  // namespace glyphwick::testing
