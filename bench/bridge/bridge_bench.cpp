// The bridge's costs: a GetScriptList round trip through the loopback server, and the program's
// resident memory at rest after InitializeApp in serve mode.
//
// The second benchmark starts the real program, which takes the machine-wide instance lock; run this
// binary under tests/app/isolated_net when other copies may be running.

#include <stdlib.h>
#include <unistd.h>

#include <benchmark/benchmark.h>
#include <httplib.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "bridge/app.h"
#include "services/service_set.h"
#include "core/json.h"
#include "platform/process/process.h"
#include "shell/http/loopback_server.h"

namespace {

namespace stdfs = std::filesystem;
using namespace glyphwick;

// Makes a fresh directory under the system temp dir, seeds it with a runtime.version.json holding
// "{}", and deletes the whole tree on destruction, ignoring any error.
struct TempRoot {
    stdfs::path path;
    TempRoot() {
        std::string pattern = (stdfs::temp_directory_path() / "glyphwick-bench-XXXXXX").string();
        // mkdtemp replaces the trailing XXXXXX in the pattern's own buffer and returns a pointer
        // into it, so the path must be copied here while the pattern is still alive.
        path = ::mkdtemp(pattern.data());
        std::ofstream(path / "runtime.version.json") << "{}\n";
    }
    ~TempRoot() {
        std::error_code ec;
        stdfs::remove_all(path, ec);
    }
};

void BM_GetScriptListRoundTrip(benchmark::State& state) {
    TempRoot root;
    // current_path is process-wide; it is restored at the end so later benchmarks do not start
    // inside a directory that TempRoot is about to delete.
    auto oldCwd = stdfs::current_path();
    stdfs::current_path(root.path);
    ::setenv("XDG_CONFIG_HOME", (root.path / ".xdg").c_str(), 1);
    bridge::ShellContext context;
    auto services = services::NewServiceSet(context).value();
    auto app = bridge::NewApp(services->Services(), context);
    // Twenty scripts give GetScriptList a non-empty list to serialize; their results are ignored.
    for (int i = 0; i < 20; ++i)
        (void)app->Call("CreateScript", Json{"场景" + std::to_string(i)});
    shell::http::LoopbackServer server({});
    if (!server.Bind()) {
        state.SkipWithError("cannot bind");
        return;
    }
    // Run blocks until Stop is called, so the server needs its own thread; the jthread would also
    // join on scope exit.
    std::jthread serving([&] { (void)server.Run(*app, [] {}); });
    std::string url = server.URL();
    // The token is everything after "?token=", which is 7 characters long: a URL ending in
    // "?token=abc" yields "abc".
    std::string token = url.substr(url.find("?token=") + 7);
    httplib::Client client("127.0.0.1", server.Port());
    client.set_keep_alive(true);
    client.set_tcp_nodelay(true);
    // Waits for the server to accept connections: up to 100 tries, 10 ms apart (about a second).
    // Any HTTP reply ends the loop, even an error status; only a failed connection retries.
    for (int i = 0; i < 100 && !client.Get("/api/none"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const std::string body = R"({"method":"GetScriptList","args":[]})";
    for (auto _ : state) {
        auto res = client.Post("/api/call", {{"X-Glyphwick-Token", token}}, body, "application/json");
        // A failed call marks the benchmark as errored and leaves the loop, so the teardown below
        // still runs.
        if (!res || res->status != 200) {
            state.SkipWithError("call failed");
            break;
        }
        benchmark::DoNotOptimize(res->body);
    }
    // Stop must come before join, because the serving thread only returns from Run after Stop.
    server.Stop();
    serving.join();
    stdfs::current_path(oldCwd);
}
BENCHMARK(BM_GetScriptListRoundTrip)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Reads VmRSS from /proc/<pid>/status. stol skips the leading spaces and stops at " kB". Returns
// -1 if the line is absent, for example once the process has exited.
long rssKiB(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.starts_with("VmRSS:"))
            return std::stol(line.substr(6));
    return -1;
}

// First start of a fresh installation: the runtime is unpacked from the source tree's archive.
void BM_ResidentMemoryAtRest(benchmark::State& state) {
    const stdfs::path archive = stdfs::path(GLYPHWICK_SOURCE_DIR) / "resources/runtime/runtime.7z";
    if (!stdfs::exists(archive)) {
        state.SkipWithError("resources/runtime/runtime.7z is missing (tools/build-runtime)");
        return;
    }
    // Each iteration uses a new root with a symlink to the archive, so every start is a first
    // start that has to unpack the runtime.
    for (auto _ : state) {
        TempRoot root;
        stdfs::create_directories(root.path / "resources/runtime");
        stdfs::create_symlink(archive, root.path / "resources/runtime/runtime.7z");
        auto options = process::Command(GLYPHWICK_PROGRAM, {"--serve"});
        options.workDir = root.path;
        auto env = process::CurrentEnv();
        // HOME and XDG_CONFIG_HOME point into the root, keeping the child's configuration out of
        // the user's own.
        env.push_back("XDG_CONFIG_HOME=" + (root.path / ".xdg").string());
        env.push_back("HOME=" + root.path.string());
        options.env = process::MergeEnv(env);
        auto child = process::Child::Spawn(options);
        if (!child) {
            state.SkipWithError(child.error().Message().c_str());
            return;
        }
        std::string out;
        // Collects stdout on its own thread so the child never blocks on a full pipe; stderr is
        // discarded.
        std::jthread drain([&] { (void)child->Drain([&](std::string_view c) { out.append(c); }, [](std::string_view) {}); });
        // Waits up to 200 × 50 ms = 10 s for the first complete output line.
        for (int i = 0; i < 200 && out.find('\n') == std::string::npos; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        auto line = out.substr(0, out.find('\n'));
        // stoi reads only the leading digits after the last ':', so any path or query that follows
        // the port is ignored.
        auto port = std::stoi(line.substr(line.rfind(':') + 1));
        auto token = line.substr(line.find("?token=") + 7);
        httplib::Client client("127.0.0.1", port);
        // The long read timeout covers InitializeApp, which unpacks the runtime on this first
        // start.
        client.set_read_timeout(std::chrono::seconds(300));
        auto res = client.Post("/api/call", {{"X-Glyphwick-Token", token}},
                               R"({"method":"InitializeApp","args":[]})", "application/json");
        // Success is judged only by a "result" key appearing in the reply body.
        if (!res || res->body.find("\"result\"") == std::string::npos) {
            state.SkipWithError("InitializeApp failed");
            return;
        }
        // A two-second pause lets start-up work settle, so the figure reflects memory at rest.
        std::this_thread::sleep_for(std::chrono::seconds(2));
        state.counters["rss_MiB"] = static_cast<double>(rssKiB(child->Pid())) / 1024.0;
        ::kill(child->Pid(), SIGTERM);
        drain.join();
        (void)child->Wait();
    }
}
// One iteration only, since each one unpacks a whole runtime.
BENCHMARK(BM_ResidentMemoryAtRest)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
