/*
 * Tests App, the bridge that takes a method name and a JSON argument array from the page, sends
 * the call to the service set, and reports some outcomes through shell events. Each test builds
 * the real services on a temporary app root and an App over them. Startup then gives App a
 * RecordingShell that records events, dialog requests and opened addresses. Before Startup, the
 * guarded methods refuse with a context error and events from the other methods are dropped.
 * Further tests swap the run controller for FakeRuns through withRuns, or remove the update
 * service, to check refusals during a run and the answers given without a service.
 */
#include "bridge/app.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>
#include <tuple>

#include "core/base64.h"
#include "platform/secrets/secrets.h"
#include "services/service_set.h"
#include "ai/provider/router.h"
#include "support/env_var.h"
#include "support/file_mode.h"
#include "support/temp_app_root.h"

namespace glyphwick::bridge {
namespace {

// Events are recorded under mu because App can emit from other threads: the concurrency and AI
// workflow tests read the list while events may still arrive. Dialog options and opened addresses
// are recorded without the lock and are read only from the test thread.
struct RecordingShell : shell::Shell {
    std::mutex mu;
    std::vector<std::pair<std::string, OrderedJson>> events;

    void Emit(std::string_view name, const OrderedJson& payload) override {
        std::lock_guard lock(mu);
        events.emplace_back(std::string(name), payload);
    }
    // Records the options and answers an empty path, which App treats as a cancelled dialog: in
    // the package test every such call still succeeds.
    Result<std::string> OpenFileDialog(const shell::DialogOptions& options) override {
        dialogs.push_back(options);
        return std::string();
    }
    Result<std::string> SaveFileDialog(const shell::DialogOptions& options) override {
        dialogs.push_back(options);
        return std::string();
    }
    std::vector<shell::DialogOptions> dialogs;
    // Only records the address. App checks the scheme first, so an empty `opened` shows that a
    // refused address never reached the shell.
    Status OpenURL(std::string_view url) override {
        opened = std::string(url);
        return {};
    }
    void Minimise() override {}
    void ToggleMaximise() override {}
    void StartDrag() override {}
    void Quit() override {}
    std::string opened;

    // Copies the names under the lock, so the caller gets a stable list while other threads may
    // still emit.
    std::vector<std::string> Names() {
        std::lock_guard lock(mu);
        std::vector<std::string> out;
        for (auto& [name, _] : events)
            out.push_back(name);
        return out;
    }
    void Clear() {
        std::lock_guard lock(mu);
        events.clear();
    }
};

// root is declared first so the temporary app root exists before the service set and App are
// built, because members are initialized in declaration order. App gets no shell until a test
// calls Startup.
class AppTest : public ::testing::Test {
protected:
    testing::TempAppRoot root;
    ShellContext context;
    std::unique_ptr<services::ServiceSet> services = services::NewServiceSet(context).value();
    std::unique_ptr<App> app = NewApp(services->Services(), context);
    std::shared_ptr<RecordingShell> shell = std::make_shared<RecordingShell>();

    // A failed call is recorded as a test failure, but null JSON is still returned so the test
    // continues and later checks show what went wrong.
    OrderedJson call(std::string_view method, Json args = Json::array()) {
        auto r = app->Call(method, args);
        EXPECT_TRUE(r) << method << ": " << (r ? "" : r.error().Message());
        return r ? *r : OrderedJson();
    }
    // Answers an empty string if the call unexpectedly succeeds, after recording that as a
    // failure.
    std::string callError(std::string_view method, Json args = Json::array()) {
        auto r = app->Call(method, args);
        EXPECT_FALSE(r) << method << " succeeded: " << (r ? r->dump() : "");
        return r ? "" : r.error().Message();
    }
    static std::vector<std::string> scripts(const OrderedJson& snapshot) {
        return snapshot["scripts"].get<std::vector<std::string>>();
    }
};

TEST_F(AppTest, ContextGuardAndEventsBeforeStartup) {
    // Guarded methods refuse before Startup and emit nothing; the others work with their events dropped.
    for (const char* method : {"InitializeApp", "RebuildRuntime", "WindowMinimise", "Quit"})
        EXPECT_EQ(callError(method), "application context is not ready") << method;
    EXPECT_EQ(callError("SaveAndRun", Json{"a", "print(1)"}), "application context is not ready");
    auto snapshot = call("BootstrapWorkspace");
    // Bootstrapping an empty root creates this default workspace, and this works before Startup.
    EXPECT_EQ(snapshot["currentWorkspace"], "工作区_01");
    app->Startup(shell);
    // Nothing that bootstrap emitted earlier is replayed when the shell arrives.
    EXPECT_TRUE(shell->Names().empty()) << "events before Startup must be dropped, not queued";
    call("GetScriptList");
    // The one sample scene created by bootstrap gives the count in "1 scripts loaded".
    ASSERT_EQ(shell->Names(), std::vector<std::string>{"scripts:loaded"});
    EXPECT_EQ(shell->events[0].second.dump(), R"({"message":"1 scripts loaded"})");
}

TEST_F(AppTest, FailedRuntimePreparationReportsAppError) {
    app->Startup(shell);
    // The temporary root holds no runtime archive, so preparing the runtime fails.
    auto err = callError("InitializeApp");
    EXPECT_TRUE(err.starts_with("runtime archive not found: ")) << err;
    auto names = shell->Names();
    ASSERT_FALSE(names.empty());
    EXPECT_EQ(names.back(), "app:error");
    EXPECT_EQ(shell->events.back().second["message"], err);
    // The failure is emitted last as app:error with the same message as the call's error. Only
    // progress events may come before it.
    for (auto& name : names)
        EXPECT_TRUE(name == "env:progress" || name == "app:error") << name;
}

TEST_F(AppTest, RebuildWithoutArchiveReportsTheFileSystemError) {
    app->Startup(shell);
    auto err = callError("RebuildRuntime");
    EXPECT_NE(err.find("runtime.7z"), std::string::npos) << err;
    // A rebuild emits just the error event. The status read afterwards reports that the archive is
    // missing and that rebuilding is not possible.
    EXPECT_EQ(shell->Names(), std::vector<std::string>{"app:error"});
    EXPECT_EQ(shell->events.back().second["message"], err);
    auto status = call("GetEnvironmentStatus");
    EXPECT_EQ(status["code"], "runtime_archive_missing");
    EXPECT_EQ(status["canRebuild"], false);
}

TEST_F(AppTest, EmptyWorkspaceSnapshotSendsNullImages) {
    auto snapshot = call("BootstrapWorkspace");
    auto name = snapshot["currentFile"].get<std::string>();
    EXPECT_EQ(name, "示例函数图");
    // The sample scene's code mentions its own .py file name.
    EXPECT_NE(snapshot["document"]["code"].get<std::string>().find("示例函数图.py"), std::string::npos);
    EXPECT_TRUE(snapshot["document"]["noteImages"].is_array());
    snapshot = call("DeleteScript", Json{name});
    EXPECT_EQ(snapshot["scripts"], OrderedJson::array());
    EXPECT_EQ(snapshot["currentFile"], "");
    // With no current scene, the document keeps every key but sends noteImages as null rather than
    // an empty array, and both revisions are 0.
    EXPECT_EQ(snapshot["document"].dump(),
              R"({"filename":"","code":"","noteMarkdown":"","noteImages":null,"revision":0,"noteRevision":0})");
    EXPECT_EQ(snapshot["workspaces"].dump(), R"([{"name":"工作区_01","sceneCount":0}])");
    // Deleting a scene that is gone is not an error.
    snapshot = call("DeleteScript", Json{name});
    EXPECT_EQ(snapshot["scripts"], OrderedJson::array());
}

TEST_F(AppTest, SceneMethods) {
    call("BootstrapWorkspace");
    app->Startup(shell);

    auto doc = call("GetScriptContent", Json{"示例函数图.py"});
    EXPECT_EQ(doc["filename"], "示例函数图.py");
    EXPECT_NE(doc["code"].get<std::string>().find("示例函数图.py"), std::string::npos);

    // CreateScript accepts a name with .py and answers under the bare name.
    doc = call("CreateScript", Json{"圆.py"});
    EXPECT_EQ(doc["filename"], "圆");
    call("SaveScript", Json{"圆.py", "print('圆')\n"});
    EXPECT_EQ(shell->events.back().first, "script:saved");
    EXPECT_EQ(shell->events.back().second.dump(), R"({"filename":"圆","message":"script saved"})");
    // Creating an existing scene returns it unchanged.
    EXPECT_EQ(call("CreateScript", Json{"圆"})["code"], "print('圆')\n");

    // Renaming the current scene keeps its code and its place as current under the new name.
    auto snapshot = call("RenameScript", Json{"圆", "椭圆"});
    EXPECT_EQ(snapshot["currentFile"], "椭圆");
    EXPECT_EQ(snapshot["document"]["code"], "print('圆')\n");
    EXPECT_EQ(scripts(snapshot), (std::vector<std::string>{"示例函数图", "椭圆"}));

    // The second argument names a scene that does not exist. The call still succeeds, applies the
    // order and keeps the current file.
    snapshot = call("ReorderScripts", Json{Json{"椭圆", "示例函数图"}, "不存在"});
    EXPECT_EQ(scripts(snapshot), (std::vector<std::string>{"椭圆", "示例函数图"}));
    EXPECT_EQ(snapshot["currentFile"], "椭圆");
    snapshot = call("RefreshWorkspace", Json{"示例函数图"});
    EXPECT_EQ(snapshot["currentFile"], "示例函数图");
    // RefreshWorkspace selects the named scene and emits a message that names it and counts both
    // scenes.
    EXPECT_EQ(shell->events.back().second.dump(), R"({"filename":"示例函数图","message":"2 scripts loaded"})");
}

TEST_F(AppTest, WorkspaceMethods) {
    call("BootstrapWorkspace");
    app->Startup(shell);
    // The name is trimmed. The new workspace becomes current, with one scene named after it.
    auto snapshot = call("CreateWorkspace", Json{" 几何 "});
    EXPECT_EQ(snapshot["currentWorkspace"], "几何");
    EXPECT_EQ(scripts(snapshot), std::vector<std::string>{"几何"});
    EXPECT_EQ(snapshot["currentFile"], "几何");
    EXPECT_EQ(snapshot["workspaces"].dump(), R"([{"name":"几何","sceneCount":1},{"name":"工作区_01","sceneCount":1}])");

    EXPECT_EQ(callError("CreateWorkspace", Json{"几何"}), "workspace \"几何\" already exists");
    // The current workspace cannot be deleted until another one is selected.
    EXPECT_EQ(callError("DeleteWorkspace", Json{"几何"}), "当前工作区不能删除，请先切换到其它工作区");

    // Switching back selects the sample scene. Renaming and then deleting the workspace that is no
    // longer current both succeed, leaving one workspace.
    snapshot = call("SwitchWorkspace", Json{"工作区_01"});
    EXPECT_EQ(snapshot["currentFile"], "示例函数图");
    snapshot = call("RenameWorkspace", Json{"几何", "函数"});
    EXPECT_EQ(snapshot["workspaces"][0]["name"], "函数");
    snapshot = call("DeleteWorkspace", Json{"函数"});
    EXPECT_EQ(snapshot["workspaces"].size(), 1u);

    // A file under Scripts is no workspace; the refusal emits nothing.
    testing::WriteFile(root / "Scripts/notes.txt", "x");
    // Cleared so that the emptiness check below covers only the refused switch.
    shell->Clear();
    EXPECT_EQ(callError("SwitchWorkspace", Json{"notes.txt"}), "workspace \"notes.txt\" is not a directory");
    EXPECT_TRUE(shell->Names().empty());
}

TEST_F(AppTest, DesignCardMethods) {
    call("BootstrapWorkspace");
    const std::string scene = "示例函数图";
    EXPECT_EQ(call("ListDesignCards", Json{scene}), OrderedJson::array());
    auto& cards = services->Services().designCards;
    ASSERT_TRUE(cards.Create(scene, "正弦", "plan one", "<svg>1</svg>"));
    // An empty title is replaced by a generated one, which lists as card-002 for this second card.
    ASSERT_TRUE(cards.Create(scene, "", "plan two", "<svg>2</svg>"));

    auto listed = call("ListDesignCards", Json{scene});
    ASSERT_EQ(listed.size(), 2u);
    std::vector<std::string> keys;
    for (const auto& [key, _] : listed[0].items())
        keys.push_back(key);
    // Ordered JSON keeps insertion order, so this fixes the exact key order that App sends to the
    // page.
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "createdAt", "updatedAt", "title", "order", "plan", "svg"}));
    EXPECT_EQ(listed[1]["title"], "card-002");
    auto card = call("GetDesignCard", Json{scene, "card-001"});
    EXPECT_EQ(card, listed[0]);
    // The plan is stored with a trailing newline, and a read shows it.
    EXPECT_EQ(card["plan"], "plan one\n");

    struct Case {
        std::string method;
        Json args;
        std::string want;
    };
    // A blank card ID and a whitespace-only plan, including U+3000, are refused before any change.
    for (const auto& [method, args, want] : std::initializer_list<Case>{
             {"UpdateDesignCardPlan", Json{scene, " ", "x = 1"}, "缺少 design card ID"},
             {"UpdateDesignCardPlan", Json{scene, "card-001", " \n\u3000"}, "plan.py 不能为空"},
             {"DeleteDesignCard", Json{scene, ""}, "缺少 design card ID"},
         }) {
        EXPECT_EQ(callError(method, args), want) << method;
    }
    EXPECT_EQ(call("ListDesignCards", Json{scene}), listed) << "a refused call changes nothing";

    // The update's answer has the plan trimmed, while a later read shows the stored trailing
    // newline. The svg is left as it was stored.
    auto updated = call("UpdateDesignCardPlan", Json{scene, "card-001", "  plan 1b\n"});
    EXPECT_EQ(updated["plan"], "plan 1b");
    EXPECT_EQ(updated["svg"], "<svg>1</svg>\n");
    EXPECT_EQ(call("GetDesignCard", Json{scene, "card-001"})["plan"], "plan 1b\n");

    // Created through the service with an empty third argument. The listing shows the first
    // default label and a default note.
    ASSERT_TRUE(cards.CreateVersion(scene, "card-001", "", "p", "v"));
    auto versions = call("ListDesignCardVersions", Json{scene, "card-001"});
    ASSERT_EQ(versions.size(), 1u);
    EXPECT_EQ(versions[0]["label"], "版本01");
    EXPECT_EQ(versions[0]["note"], "AI 优化设计卡版本");

    // Deleting answers null. Afterwards only card-002 remains, and asking for the deleted card is
    // an error.
    EXPECT_EQ(call("DeleteDesignCard", Json{scene, "card-001"}), OrderedJson());
    listed = call("ListDesignCards", Json{scene});
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0]["id"], "card-002");
    EXPECT_FALSE(app->Call("GetDesignCard", Json{scene, "card-001"}));
}

TEST_F(AppTest, NoteVersionAndOnboardingMethods) {
    call("BootstrapWorkspace");
    const std::string png = "data:image/png;base64,iVBORw0KGgo=";
    auto note = call("AddScriptNoteImages", Json{"示例函数图", Json{{{"name", "image.png"}, {"alt", ""}, {"dataUrl", png}}}});
    // The first image gets number 001 and an asset name from its file stem. The markdown link and
    // the image record both point to that asset, and the record gives back the data URL.
    EXPECT_EQ(note["markdown"], "![001-image](assets/001-image.png)");
    EXPECT_EQ(note["images"][0]["relativePath"], "assets/001-image.png");
    EXPECT_EQ(note["images"][0]["dataUrl"], png);
    // Fields of each image record are type-checked, and the error names the field.
    EXPECT_EQ(callError("AddScriptNoteImages", Json{"示例函数图", Json{{{"dataUrl", 5}}}}),
              "AddScriptNoteImages: field \"dataUrl\" must be a string");
    auto saved = call("SaveScriptNote", Json{"示例函数图", "# 题目"});
    // Every note write raises the revision above the previous answer.
    EXPECT_GT(saved["revision"], note["revision"]);
    // Removing the picture keeps the markdown saved in between, empties the image list and raises
    // the revision again.
    note = call("RemoveScriptNoteImage", Json{"示例函数图", "assets/001-image.png"});
    EXPECT_EQ(note["markdown"], "# 题目");
    EXPECT_EQ(note["images"], OrderedJson::array());
    EXPECT_GT(note["revision"], saved["revision"]);
    auto read = call("GetScriptNote", Json{"示例函数图"});
    EXPECT_EQ(read["markdown"], "# 题目");
    EXPECT_EQ(read["revision"], note["revision"]);

    // A blank note is replaced by a default AI note, and the first version gets label 01.
    auto version = call("CreateCodeAIVersion", Json{{{"sceneName", "示例函数图"}, {"note", "  "}, {"code", "x = 1"}}});
    EXPECT_EQ(version["label"], "版本01");
    EXPECT_EQ(version["note"], "AI 优化版本");
    EXPECT_EQ(call("ListCodeAIVersions", Json{"示例函数图"}).size(), 1u);
    // Deleting answers the remaining versions, an empty array here.
    EXPECT_EQ(call("DeleteCodeAIVersion", Json{"示例函数图", version["id"]}), OrderedJson::array());

    auto state = call("GetOnboardingState");
    // With no state file, the page gets the unseen record with empty version and stamp.
    EXPECT_EQ(state.dump(), R"({"version":"","status":"unseen","lastStep":0,"suppressionReason":"","updatedAt":""})");
    state = call("UpdateOnboardingState", Json{"v1", "started", 3});
    EXPECT_EQ(state["lastStep"], 3);
    // Arguments are checked by position, and the error names the JSON type received.
    EXPECT_EQ(callError("UpdateOnboardingState", Json{"v1", "started", "3"}),
              "UpdateOnboardingState: argument 3 must be an integer, got string");
}

// Every write of a scene's script or note, whoever makes it, gives that part a revision above any
// the page could hold, so the page's next list sync gets it; the other part keeps its revision and
// stays on the backend. The rows run in order on one scene (the picture added is the one removed).
TEST_F(AppTest, EveryWriteMovesTheRevisionOfThePartItWrote) {
    call("BootstrapWorkspace");
    app->Startup(shell);
    // The concrete controller type is needed for Pin and SavePinned, which write a scene's script
    // outside the page's save call. The cast on a reference throws std::bad_cast if the service is
    // of another type.
    auto& runs = dynamic_cast<runctl::SceneRunController&>(services->Services().runs);
    auto& packages = services->Services().packages;
    testing::TempDir exports;
    const auto ws = root / "Scripts/工作区_01";
    const std::string png = "data:image/png;base64,iVBORw0KGgo=";
    // The values are bit flags with kBoth equal to kScript | kNote, so the loop's `&` test picks
    // out each part that a source changed.
    enum Parts { kScript = 1, kNote = 2, kBoth = 3 };
    struct Source {
        const char* what;
        Parts changes;
        std::function<std::string(const std::string& scene)> write;  // returns the scene written
    };
    const std::vector<Source> sources = {
        {"page save", kScript, [&](const std::string& s) { call("SaveScript", Json{s, "x = 2\n"}); return s; }},
        {"AI code applied", kScript,
         [&](const std::string& s) {
             EXPECT_TRUE(runs.SavePinned(runs.Pin(s).value(), "x = 3  # AI\n"));
             return s;
         }},
        {"note saved", kNote, [&](const std::string& s) { call("SaveScriptNote", Json{s, "# 题目"}); return s; }},
        {"picture added", kNote,
         [&](const std::string& s) {
             call("AddScriptNoteImages", Json{s, Json{{{"name", "image.png"}, {"alt", ""}, {"dataUrl", png}}}});
             return s;
         }},
        {"picture removed", kNote,
         [&](const std::string& s) {
             call("RemoveScriptNoteImage", Json{s, "assets/001-image.png"});
             return s;
         }},
        {"main.py edited by another program", kScript,
         [&](const std::string& s) {
             testing::WriteFile(ws / s / "main.py", "x = 4  # edited elsewhere\n");
             return s;
         }},
        {"rename", kBoth,
         [&](const std::string& s) { return call("RenameScript", Json{s, "切线"})["currentFile"].get<std::string>(); }},
        {"package import", kBoth,
         [&](const std::string& s) {
             EXPECT_TRUE(packages.ExportScenePackage(s, exports / "scene.gwk"));
             // Import answers the name it gave the imported copy.
             return packages.ImportScenePackage(exports / "scene.gwk").value();
         }},
    };
    std::string scene = "示例函数图";
    std::int64_t highest = 0;
    for (const auto& source : sources) {
        // A full refresh first gives the revisions the page now holds.
        auto before = call("RefreshWorkspace", Json{scene})["document"];
        Json held = {{"revision", before["revision"]}, {"noteRevision", before["noteRevision"]}};
        // Keeps the largest revision seen for either part across all rows so far. A write must go
        // above every revision the page might hold, not only that part's previous one.
        highest = std::max(
            {highest, before["revision"].get<std::int64_t>(), before["noteRevision"].get<std::int64_t>()});
        const auto written = source.write(scene);
        // The held revisions tell RefreshWorkspace what the page already has. A part still at that
        // revision comes back without its content.
        auto after = call("RefreshWorkspace", Json{written, held})["document"];
        ASSERT_EQ(after["filename"], written) << source.what;
        for (auto [part, key, field] :
             {std::tuple{kScript, "revision", "code"}, {kNote, "noteRevision", "noteMarkdown"}}) {
            if (source.changes & part) {
                EXPECT_GT(after[key].get<std::int64_t>(), highest) << source.what << ": " << key;
                EXPECT_TRUE(after.contains(field)) << source.what << ": " << field;
            } else {
                // An unchanged part keeps the held revision and leaves out its content field.
                EXPECT_EQ(after[key], held[key]) << source.what << ": " << key;
                EXPECT_FALSE(after.contains(field)) << source.what << ": " << field;
            }
        }
        // The next row starts from the name this write left, because rename and import change it.
        scene = written;
    }
}

// The list sync of a scene nobody wrote carries names and revisions only, however heavy its note.
TEST_F(AppTest, AnIdleSyncOfAnUnchangedSceneLeavesItsDocumentOnTheBackend) {
    call("BootstrapWorkspace");
    // A megabyte of bytes that vary with the index. Two copies make the full note carry more than
    // twice the data URL.
    std::string picture(1024 * 1024, '\0');
    for (std::size_t i = 0; i < picture.size(); ++i)
        picture[i] = static_cast<char>(i * 2654435761u >> 13);
    const std::string url = "data:image/png;base64," + base64::Encode(picture);
    call("AddScriptNoteImages", Json{"示例函数图", Json{{{"name", "a.png"}, {"alt", ""}, {"dataUrl", url}},
                                                     {{"name", "b.png"}, {"alt", ""}, {"dataUrl", url}}}});
    auto whole = call("RefreshWorkspace", Json{"示例函数图"});
    // A full refresh carries both pictures.
    EXPECT_GT(whole.dump().size(), 2 * url.size());
    Json held = {{"revision", whole["document"]["revision"]}, {"noteRevision", whole["document"]["noteRevision"]}};
    // Two idle syncs in a row show that the first does not move the revisions the second relies
    // on.
    for (int sync = 0; sync < 2; ++sync) {
        auto idle = call("RefreshWorkspace", Json{"示例函数图", held});
        OrderedJson bare = {{"filename", "示例函数图"}, {"revision", held["revision"]}, {"noteRevision", held["noteRevision"]}};
        // The document shrinks to the name and the two held revisions.
        EXPECT_EQ(idle["document"].dump(), bare.dump());
        // 400 bytes bounds the whole answer, scene list and workspaces included.
        EXPECT_LT(idle.dump().size(), 400u) << idle.dump();
    }
    // What the page holds of one scene says nothing of another shown in its place.
    auto other = call("RefreshWorkspace", Json{"不存在", held});
    EXPECT_TRUE(other["document"].contains("code"));
    EXPECT_TRUE(other["document"].contains("noteImages"));
}

TEST_F(AppTest, RefreshWorkspaceArguments) {
    // The method takes one or two arguments. The second must be a record whose revision fields are
    // integers. A non-integer number is reported by its value, 1.5, and other types by their type
    // name.
    EXPECT_EQ(callError("RefreshWorkspace", Json::array()), "RefreshWorkspace: expected 1 or 2 arguments, got 0");
    EXPECT_EQ(callError("RefreshWorkspace", Json{"a", Json::object(), 3}),
              "RefreshWorkspace: expected 1 or 2 arguments, got 3");
    EXPECT_EQ(callError("RefreshWorkspace", Json{"a", 5}), "RefreshWorkspace: argument 2 must be a record, got number");
    EXPECT_EQ(callError("RefreshWorkspace", Json{"a", Json{{"revision", "7"}}}),
              "RefreshWorkspace: field \"revision\" must be an integer, got string");
    EXPECT_EQ(callError("RefreshWorkspace", Json{"a", Json{{"noteRevision", 1.5}}}),
              "RefreshWorkspace: field \"noteRevision\" must be an integer, got 1.5");
}

TEST_F(AppTest, RunControlWithoutRunAndBrowserAddresses) {
    auto r = call("StopCurrentRun");
    // StopCurrentRun is not guarded. With no run it answers handled false instead of an error,
    // even before Startup.
    EXPECT_EQ(r.dump(), R"({"handled":false,"message":"当前没有正在运行的 Python 进程"})");
    app->Startup(shell);
    // Only http, https and mailto addresses pass, and a refused one never reaches the shell.
    EXPECT_TRUE(callError("BrowserOpenURL", Json{"file:///etc/passwd"}).starts_with("only http, https and mailto"));
    EXPECT_TRUE(shell->opened.empty());
    call("BrowserOpenURL", Json{"https://example.com/a"});
    EXPECT_EQ(shell->opened, "https://example.com/a");
}

TEST_F(AppTest, ConcurrentCallsFromManyThreads) {
    call("BootstrapWorkspace");
    app->Startup(shell);
    for (int t = 0; t < 8; ++t)
        call("CreateScript", Json{"场景" + std::to_string(t)});
    shell->Clear();
    std::vector<std::jthread> threads;
    for (int t = 0; t < 8; ++t) {
        // Each thread works on its own scene, so each read must give exactly the code that thread
        // just saved. Unknown methods and wrong argument counts must fail without disturbing the
        // other threads.
        threads.emplace_back([&, t] {
            auto name = "场景" + std::to_string(t);
            for (int i = 0; i < 20; ++i) {
                auto code = "x = " + std::to_string(i) + "\n";
                auto saved = app->Call("SaveScript", Json{name, code});
                auto read = app->Call("GetScriptContent", Json{name});
                auto missing = app->Call("NoSuchMethod", Json::array());
                auto badArgs = app->Call("SaveScript", Json{name});
                EXPECT_TRUE(saved && read && !missing && !badArgs) << name;
                if (read) {
                    EXPECT_EQ((*read)["code"], code);
                }
            }
        });
    }
    // Clearing destroys each jthread, which joins it, so every save has finished before the count.
    threads.clear();
    EXPECT_EQ(shell->Names().size(), 8u * 20u);  // one "script:saved" per save, none lost
}

TEST_F(AppTest, AISettingsRoundTripWithTheKeySealedOnDisk) {
    // With no settings file the defaults are the free mode and empty fields.
    EXPECT_EQ(call("GetAISettings").dump(), R"({"mode":"free","url":"","key":"","model":""})");
    // Fields are trimmed, the mode is lowercased and unknown fields such as notice are dropped.
    auto saved = call("SaveAISettings",
                      Json::array({{{"mode", " Custom "}, {"url", " https://api.example.test/v1/ "},
                                    {"key", " sk-bridge-5d1e "}, {"model", " gpt-x "}, {"notice", "ignored"}}}));
    const std::string want = R"({"mode":"custom","url":"https://api.example.test/v1/","key":"sk-bridge-5d1e","model":"gpt-x"})";
    EXPECT_EQ(saved.dump(), want);
    EXPECT_EQ(call("GetAISettings").dump(), want);

    auto bytes = root.Read("config/ai-settings.json");
    // The key's characters never appear in the file. It is stored in sealed form, marked by the
    // sealed prefix.
    EXPECT_EQ(bytes.find("5d1e"), std::string::npos) << bytes;
    EXPECT_NE(bytes.find(secrets::kSealedPrefix), std::string::npos) << bytes;
    // The settings file and the secret key under the temporary XDG config root are both
    // owner-only.
    for (const char* rel : {"config/ai-settings.json", ".xdg-config/glyphwick/secret.key"})
        EXPECT_EQ(testing::FileMode(root / rel), 0600u) << rel;
}

TEST_F(AppTest, AnUnopenableKeyReachesThePageAsANotice) {
    // Sealed with a different key file, so the app's own key cannot open it.
    auto foreign = secrets::Vault(root / "elsewhere.key").Seal("sk-elsewhere").value();
    const std::string content = R"({"mode":"custom","url":"u","key":")" + foreign + R"(","model":"m"})";
    root.Write("config/ai-settings.json", content);
    auto got = call("GetAISettings");
    // The key comes back empty with a notice instead of an error. The other fields still read, and
    // the file is left as it was.
    EXPECT_EQ(got["key"], "");
    EXPECT_EQ(got["url"], "u");
    EXPECT_TRUE(got["notice"].get<std::string>().starts_with(settings::kKeyUnreadableNotice)) << got.dump();
    EXPECT_EQ(root.Read("config/ai-settings.json"), content);
    // The answer to a save is the plain record again.
    auto saved = call("SaveAISettings", Json::array({{{"mode", "custom"}, {"url", "u"}, {"key", "sk-new"}, {"model", "m"}}}));
    EXPECT_EQ(saved.dump(), R"({"mode":"custom","url":"u","key":"sk-new","model":"m"})");
    // Saving a new key replaces the sealed value, so the notice is gone.
    EXPECT_FALSE(call("GetAISettings").contains("notice"));
}

TEST_F(AppTest, AISettingsErrorsNameNoValue) {
    root.Write("config/ai-settings.json", "{broken");
    EXPECT_TRUE(callError("GetAISettings").starts_with("decode AI settings")) << "a broken file is the call's error";
    // The cases are a non-string key, a bare string instead of a record, and no argument. Each
    // error starts with the method name and never repeats the offered value.
    for (const Json& args : {Json::array({{{"mode", "custom"}, {"key", 12345}}}), Json::array({"sk-as-text"}),
                             Json::array()}) {
        auto err = callError("SaveAISettings", args);
        EXPECT_TRUE(err.starts_with("SaveAISettings")) << err;
        EXPECT_EQ(err.find("12345"), std::string::npos) << err;
        EXPECT_EQ(err.find("sk-as-text"), std::string::npos) << err;
    }
    // Neither the failed read nor the refused saves rewrote the broken file.
    EXPECT_EQ(root.Read("config/ai-settings.json"), "{broken");
}

// The provider dialog's three questions: the presets with whether the free mode has a service, and a
// connection test of the settings handed in, answered as a record (its failures are answers, not errors).
TEST_F(AppTest, ProviderPresetsAndConnectionTest) {
    {
        // With the variable blank, freeAvailable is whatever BuiltInFreeBaseURL reports, so the
        // check holds whether or not a built-in address exists.
        testing::ScopedEnv free("GLYPHWICK_FREE_API_BASE_URL", " ");
        auto presets = call("GetAIProviderPresets");
        EXPECT_EQ(presets["freeAvailable"], ai::provider::BuiltInFreeBaseURL() != "");
        ASSERT_TRUE(presets["presets"].is_array());
        EXPECT_EQ(presets["presets"].size(), ai::presets::BuiltIn().size());
        EXPECT_EQ(presets["presets"][0].dump(), ai::presets::ToJson(ai::presets::BuiltIn()[0]).dump());
    }
    {
        // A non-blank override makes the free mode available.
        testing::ScopedEnv free("GLYPHWICK_FREE_API_BASE_URL", "http://127.0.0.1:9/free/v1");
        EXPECT_EQ(call("GetAIProviderPresets")["freeAvailable"], true);
    }
    auto tested = call("TestAIConnection", Json::array({{{"mode", "custom"}, {"url", " "}, {"key", "sk-typed-1234"}}}));
    // A blank URL is answered as a failed test with ok false, a message asking for the URL and no
    // models, not as a call error.
    EXPECT_EQ(tested.dump(), R"({"ok":false,"message":"请填写 URL：服务商给出的 OpenAI 兼容地址，通常以 /v1 结尾。","models":[]})");
    // A non-string key is a call error, and its message does not repeat the key.
    auto err = callError("TestAIConnection", Json::array({{{"mode", "custom"}, {"key", 12345}}}));
    EXPECT_EQ(err.find("12345"), std::string::npos) << err;
    EXPECT_FALSE(err.empty());
}

// A run controller the test drives: App hands it the page's arguments and reports its answers.
struct FakeRuns final : runctl::RunController {
    std::vector<std::pair<std::string, std::string>> saved;
    bool running = false;
    Status SaveAndRun(std::string_view scene, std::string_view code) override {
        saved.emplace_back(scene, code);
        return {};
    }
    Result<bool> Stop() override { return running; }
    bool IsRunning() override { return running; }
    void Shutdown() override { running = false; }
};

// The real services with the run controller replaced.
Services withRuns(const Services& real, runctl::RunController& runs) {
    // Copies every member from real except runs. Designated initializers must follow the
    // declaration order of Services.
    return Services{.workspaces = real.workspaces,
                    .scenes = real.scenes,
                    .appState = real.appState,
                    .codeVersions = real.codeVersions,
                    .designCards = real.designCards,
                    .runtime = real.runtime,
                    .runs = runs,
                    .launcher = real.launcher,
                    .snapshots = real.snapshots,
                    .aiSettings = real.aiSettings,
                    .aiConnection = real.aiConnection,
                    .cardSessions = real.cardSessions,
                    .packages = real.packages,
                    .aiWorkflow = real.aiWorkflow,
                    .screening = real.screening,
                    .zoom = real.zoom,
                    .updates = real.updates,
                    .figures = real.figures,
                    .thumbnails = real.thumbnails};
}

TEST_F(AppTest, AIWorkflowRequestIsCheckedFieldByField) {
    struct Case {
        Json request;
        std::string error;
    };
    // The cases are an empty scene name, maxAttempts as a string, a selection item whose kind is
    // not a string, and settings that are not an object. Each is refused with a message naming the
    // problem.
    for (const auto& c : std::vector<Case>{
             {Json{{"kind", "optimize"}, {"sceneName", ""}}, "缺少场景名，无法启动 AI 工作流"},
             {Json{{"kind", "optimize"}, {"sceneName", "a"}, {"maxAttempts", "8"}},
              "StartAIWorkflow: field \"maxAttempts\" must be an integer"},
             {Json{{"sceneName", "a"}, {"selection", {{"items", {{{"kind", 1}}}}}}},
              "StartAIWorkflow: field \"kind\" must be a string"},
             {Json{{"sceneName", "a"}, {"settings", "free"}}, "StartAIWorkflow: field \"settings\" must be an object"},
         }) {
        EXPECT_EQ(callError("StartAIWorkflow", Json::array({c.request})), c.error) << c.request.dump();
    }
    // Stopping an unknown session id is an error.
    EXPECT_EQ(callError("StopAIWorkflow", Json{"aiwf-1"}), "AI 工作流会话不存在或已结束");
}

// A request the builder refuses still starts a session, which then ends through its events.
TEST_F(AppTest, AIWorkflowSessionReportsThroughItsEvents) {
    auto snapshot = call("BootstrapWorkspace");
    const std::string scene = snapshot["currentFile"];
    app->Startup(shell);
    // A visualize request with an empty selection is accepted and starts a session, which fails
    // afterwards.
    auto session = call("StartAIWorkflow", Json::array({Json{{"kind", "visualize"},
                                                             {"sceneName", scene},
                                                             {"selection", {{"items", Json::array()}}},
                                                             {"settings", {{"mode", "free"}}}}}));
    EXPECT_EQ(session.dump(), R"({"sessionId":"aiwf-1","state":"working"})");
    OrderedJson failed;
    // Polls up to 600 times at 20 ms, about 12 seconds, for the failure event. It locks mu because
    // the session emits from another thread.
    for (int i = 0; i < 600 && failed.is_null(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        std::lock_guard lock(shell->mu);
        for (auto& [name, payload] : shell->events)
            if (name == "ai:workflow_failed")
                failed = payload;
    }
    // The failure is reported as not repairable, on the first attempt.
    EXPECT_EQ(failed.dump(), OrderedJson({{"sessionId", "aiwf-1"},
                                          {"sceneName", scene},
                                          {"kind", "ai_error"},
                                          {"errorText", "请先在笔记区选择文字或图片"},
                                          {"repairable", false},
                                          {"attempt", 1}})
                                 .dump());
    // The events arrive in this order: started, two state changes, then failed.
    EXPECT_EQ(shell->Names(), (std::vector<std::string>{"ai:workflow_started", "ai:workflow_state_changed",
                                                        "ai:workflow_state_changed", "ai:workflow_failed"}));
}

TEST_F(AppTest, RunMethodsGoThroughTheRunControllerHandedIn) {
    FakeRuns runs;
    auto real = services->Services();
    App withFake(withRuns(real, runs), context);
    // The context guard also applies with the fake controller.
    EXPECT_EQ(withFake.Call("SaveAndRun", Json{"圆", "x = 1"}).error().Message(), "application context is not ready");
    withFake.Startup(shell);
    ASSERT_TRUE(withFake.Call("SaveAndRun", Json{"圆", "x = 1"}));
    // The page's arguments reach the controller unchanged.
    EXPECT_EQ(runs.saved, (std::vector<std::pair<std::string, std::string>>{{"圆", "x = 1"}}));

    runs.running = true;
    // Stop answered true, so the call reports the request as handled.
    EXPECT_EQ(withFake.Call("StopCurrentRun", Json::array())->dump(),
              R"({"handled":true,"message":"已发送终止当前 Python 进程的请求"})");
    // A rebuild during a run is refused before anything starts, without an event.
    shell->Clear();
    // The controller reports a run, so the rebuild is refused before it starts and emits nothing.
    EXPECT_EQ(withFake.Call("RebuildRuntime", Json::array()).error().Message(), "请先停止当前 Python 进程，再重建 Runtime");
    EXPECT_TRUE(shell->Names().empty());
    withFake.Shutdown();
    // Shutdown reaches the controller, which clears its running flag.
    EXPECT_FALSE(runs.running);
}

TEST_F(AppTest, UpdateMethodsWithoutAnUpdateServiceAnswerAnEmptyStatus) {
    auto real = services->Services();
    // With no update service, the status calls answer an all-empty record and only installing
    // fails.
    real.updates = nullptr;
    App withoutUpdates(real, context);
    withoutUpdates.Startup(shell);
    const std::string empty =
        R"({"currentVersion":"","latestVersion":"","notes":"","publishedAt":"","lastCheckedAt":"","message":"",)"
        R"("updateAvailable":false,"downloaded":false,"readyToInstall":false})";
    EXPECT_EQ(withoutUpdates.Call("GetUpdateStatus", Json::array())->dump(), empty);
    EXPECT_EQ(withoutUpdates.Call("CheckForUpdates", Json{true})->dump(), empty);
    EXPECT_EQ(withoutUpdates.Call("DownloadUpdate", Json::array())->dump(), empty);
    EXPECT_EQ(withoutUpdates.Call("InstallUpdateAndRestart", Json::array()).error().Message(), "更新服务未初始化");
}

TEST_F(AppTest, InstallingAnUpdateIsRefusedWithoutContextAndDuringARun) {
    FakeRuns runs;
    auto real = services->Services();
    App withFake(withRuns(real, runs), context);
    // The refusals come in order: first the missing context, then a running scene, then the
    // missing package.
    EXPECT_EQ(withFake.Call("InstallUpdateAndRestart", Json::array()).error().Message(),
              "application context is not ready");
    withFake.Startup(shell);
    runs.running = true;
    EXPECT_EQ(withFake.Call("InstallUpdateAndRestart", Json::array()).error().Message(),
              "请先停止当前 Python 进程，再安装更新");
    runs.running = false;
    EXPECT_EQ(withFake.Call("InstallUpdateAndRestart", Json::array()).error().Message(), "没有可安装的更新包");
    auto status = withFake.Call("GetUpdateStatus", Json::array()).value();
    // Afterwards the status shows the current version and a message that the package is invalid.
    EXPECT_EQ(status["currentVersion"], "0.0.5.0");
    EXPECT_EQ(status["message"], "更新包无效，请重新下载");
}

TEST_F(AppTest, PackageMethodsRefuseBeforeAnyDialogWhileASceneRuns) {
    FakeRuns runs;
    auto real = services->Services();
    App withFake(withRuns(real, runs), context);
    struct Case {
        const char* method;
        Json args;
        const char* whileRunning;
    };
    const std::vector<Case> cases = {
        {"ExportScenePackage", Json{"圆"}, "请先停止当前 Python 进程，再导出场景"},
        {"ImportScenePackage", Json::array(), "请先停止当前 Python 进程，再导入场景"},
        {"ImportScenePackageFromPath", Json{"/x/a.gwk"}, "请先停止当前 Python 进程，再导入场景"},
        {"ExportWorkspacePackage", Json::array({Json::array({"工作区_01"})}), "请先停止当前 Python 进程，再导出工作区"},
        {"ImportWorkspacePackage", Json::array(), "请先停止当前 Python 进程，再导入工作区"},
    };
    // Before Startup every package method refuses with the context error.
    for (const auto& c : cases)
        EXPECT_EQ(withFake.Call(c.method, c.args).error().Message(), "application context is not ready") << c.method;
    withFake.Startup(shell);
    runs.running = true;
    for (const auto& c : cases)
        EXPECT_EQ(withFake.Call(c.method, c.args).error().Message(), c.whileRunning) << c.method;
    EXPECT_TRUE(shell->dialogs.empty());

    // Idle, each dialog opens with its title, default name and filter; cancelling is no error.
    runs.running = false;
    for (const auto& c : cases) {
        // Importing from a path opens no dialog, so it is left out here.
        if (std::string_view(c.method) != "ImportScenePackageFromPath") {
            EXPECT_TRUE(withFake.Call(c.method, c.args)) << c.method;
        }
    }
    // The four dialogs are recorded in case order. The default name is the scene or workspace name
    // plus the package extension.
    ASSERT_EQ(shell->dialogs.size(), 4u);
    EXPECT_EQ(shell->dialogs[0].title, "导出 Glyphwick 场景包");
    EXPECT_EQ(shell->dialogs[0].defaultName, "圆.gwk");
    EXPECT_EQ(shell->dialogs[0].filter.displayName, "Glyphwick Package (*.gwk)");
    EXPECT_EQ(shell->dialogs[0].filter.pattern, "*.gwk");
    EXPECT_EQ(shell->dialogs[1].title, "导入 Glyphwick 场景包");
    EXPECT_EQ(shell->dialogs[1].defaultName, "");
    EXPECT_EQ(shell->dialogs[2].title, "导出 Glyphwick 工作区包");
    EXPECT_EQ(shell->dialogs[2].defaultName, "工作区_01.gwkw");
    EXPECT_EQ(shell->dialogs[2].filter.displayName, "Glyphwick Workspace Package (*.gwkw)");
    EXPECT_EQ(shell->dialogs[3].title, "导入 Glyphwick 工作区包");
    EXPECT_EQ(shell->dialogs[3].filter.pattern, "*.gwkw");
    shell->dialogs.clear();
    ASSERT_TRUE(withFake.Call("ExportWorkspacePackage", Json::array({Json::array({"a", "b"})})));
    // With more than one workspace, the default name is a fixed generic one instead of a workspace
    // name.
    EXPECT_EQ(shell->dialogs.at(0).defaultName, "glyphwick-workspaces.gwkw");
}

}  // namespace
}  // namespace glyphwick::bridge

namespace glyphwick::bridge {
namespace {

TEST_F(AppTest, ScreeningMethodsWithoutASession) {
    // Blank scene names do not count, so a list of only blanks is refused.
    EXPECT_EQ(callError("StartScreening", Json::array({{{"sceneNames", Json::array({"", ""})}}})),
              "至少选择一个场景才能开始放映");
    // The idle state sends sceneNames as null and an empty list of failed names.
    EXPECT_EQ(call("GetScreeningState").dump(),
              R"({"active":false,"sceneNames":null,"currentIndex":0,"currentSceneName":"","poolSize":0,)"
              R"("animation":"","failedSceneNames":[]})");
    EXPECT_EQ(call("StopScreening").dump(), R"({"handled":false,"message":"当前没有放映会话"})");
    // With no session, PreviousScreeningPage answers the inactive state, while GoToScreeningPage
    // fails.
    EXPECT_EQ(call("PreviousScreeningPage")["active"], false);
    EXPECT_EQ(callError("GoToScreeningPage", Json::array({2})), "当前没有放映会话");
}

}  // namespace
}  // namespace glyphwick::bridge
