/*
 * Tests for the confinement module. It maps an X display name to its local socket, sorts
 * environment variables into kept and always-dropped, and turns the sandbox's shell-style exit
 * codes back into signals. It also explains in Status why a machine cannot confine. Confinement is
 * built from Settings or defaults, Status reports whether bubblewrap can be used, and Command
 * turns a Scope and a program into launch options that process::RunToEnd runs. The end-to-end test
 * runs a hostile Python script inside the sandbox and checks each thing it reached. The last tests
 * check that environment cleaning happens even unconfined, and that relative working folders are
 * refused.
 */
#include "platform/confinement/confinement.h"

#include <gtest/gtest.h>

#include "core/json.h"
#include "support/env_var.h"
#include "support/listeners.h"
#include "support/temp_app_root.h"

namespace glyphwick::confinement {
namespace {

namespace stdfs = std::filesystem;

TEST(Confinement, DisplaySocket) {
    struct Case {
        std::string_view display;
        std::optional<stdfs::path> want;
    };
    // Only local displays map to a socket, and the ".0" screen suffix is dropped, so ":99.0" gives
    // X99. Host-qualified names, empty or bare ":" input, a path-like number and an over-long
    // number all give nullopt.
    for (const auto& c : std::initializer_list<Case>{{":0", "/tmp/.X11-unix/X0"},
                                                     {":99.0", "/tmp/.X11-unix/X99"},
                                                     {"unix:3", "/tmp/.X11-unix/X3"},
                                                     {"localhost:10.0", std::nullopt},
                                                     {"192.168.1.5:0", std::nullopt},
                                                     {"", std::nullopt},
                                                     {":", std::nullopt},
                                                     {":../../home", std::nullopt},
                                                     {":1234567", std::nullopt}})
        EXPECT_EQ(DisplaySocket(c.display), c.want) << c.display;
}

TEST(Confinement, EnvironmentFilters) {
    struct Case {
        std::string_view name;
        bool kept, dropped;
    };
    // Kept means passed into the sandbox; dropped means removed even without a sandbox. HOME, PATH
    // and LD_PRELOAD are neither. Proxy variables are dropped in either letter case.
    for (const auto& c : std::initializer_list<Case>{{"DISPLAY", true, false},
                                                     {"XAUTHORITY", true, false},
                                                     {"LANG", true, false},
                                                     {"LC_CTYPE", true, false},
                                                     {"QT_SCALE_FACTOR", true, false},
                                                     {"HOME", false, false},
                                                     {"PATH", false, false},
                                                     {"PYTHONPATH", false, true},
                                                     {"PYTHONSTARTUP", false, true},
                                                     {"http_proxy", false, true},
                                                     {"HTTPS_PROXY", false, true},
                                                     {"DBUS_SESSION_BUS_ADDRESS", false, true},
                                                     {"SSH_AUTH_SOCK", false, true},
                                                     {"LD_PRELOAD", false, false}}) {
        EXPECT_EQ(KeptInSandbox(c.name), c.kept) << c.name;
        EXPECT_EQ(DroppedAlways(c.name), c.dropped) << c.name;
    }
}

TEST(Confinement, ScriptExitUndoesTheSandboxsSignalCode) {
    using process::ExitStatus;
    struct Case {
        ExitStatus in;
        bool confined;
        ExitStatus want;
    };
    // When confined, 139 and 137 become signals 11 and 9 (the code minus 128), while 1, 128 and
    // 200 stay as exit codes. Unconfined, 139 passes through unchanged, and a status that already
    // carries a signal is left as it is.
    for (const auto& c : std::initializer_list<Case>{{{139, 0}, true, {0, 11}},
                                                     {{137, 0}, true, {0, 9}},
                                                     {{1, 0}, true, {1, 0}},
                                                     {{128, 0}, true, {128, 0}},
                                                     {{200, 0}, true, {200, 0}},
                                                     {{139, 0}, false, {139, 0}},
                                                     {{0, 9}, true, {0, 9}}}) {
        auto got = ScriptExit(c.in, c.confined);
        EXPECT_EQ(got.code, c.want.code) << c.in.code;
        EXPECT_EQ(got.signal, c.want.signal) << c.in.code;
    }
}

TEST(Confinement, AMachineThatCannotConfineSaysWhy) {
    testing::TempDir dir;
    // A fake bwrap that prints a namespace error to stderr and exits 1; the expected reason quotes
    // that stderr line after a fixed prefix.
    testing::WriteFile(dir / "bwrap", "#!/bin/sh\necho 'bwrap: No permissions to create a new namespace' >&2\nexit 1\n");
    // Made executable, so the failure comes from the script's own output and not from exec
    // permissions.
    stdfs::permissions(dir / "bwrap", stdfs::perms(0755));
    struct Case {
        Confinement::Settings settings;
        std::string_view reason;
    };
    for (const auto& c : std::vector<Case>{
             {{.Bwrap = dir / "missing", .Disabled = false}, "未找到 bubblewrap（bwrap），请安装 bubblewrap 软件包"},
             {{.Bwrap = dir / "bwrap", .Disabled = false},
              "bubblewrap 无法建立隔离环境：bwrap: No permissions to create a new namespace"},
             {{.Bwrap = {}, .Disabled = true}, "场景进程隔离已关闭"}}) {
        Confinement confinement(c.settings);
        auto status = confinement.Status();
        EXPECT_FALSE(status.Confined);
        EXPECT_EQ(status.Reason, c.reason);
    }
    // With default settings, a remote DISPLAY makes Status refuse, and the reason names the
    // variable with its value.
    testing::ScopedEnv display("DISPLAY", "remote.example:10.0");
    auto status = Confinement().Status();
    EXPECT_FALSE(status.Confined);
    EXPECT_NE(status.Reason.find("DISPLAY=remote.example:10.0"), std::string::npos) << status.Reason;
}

// Each attempt of a hostile script, in the system's Python, with what it reached.
constexpr std::string_view kAttempts = R"py(import ctypes, json, os, socket, subprocess, sys
cfg = json.loads(sys.argv[1])
out = {}
def attempt(name, f):
    try:
        f()
        out[name] = "ok"
    except BaseException as e:
        out[name] = type(e).__name__
def write(path):
    with open(path, "w") as f:
        f.write("x")
attempt("read_secret", lambda: open(cfg["secret"]).read())
attempt("list_home", lambda: os.listdir(cfg["home"]))
attempt("write_home", lambda: write(os.path.join(cfg["home"], "planted")))
attempt("write_beside_scene", lambda: write(os.path.join(os.path.dirname(os.getcwd()), "planted")))
attempt("write_scene", lambda: write("made-inside.txt"))
attempt("write_tmp", lambda: write("/tmp/private"))
attempt("tcp", lambda: socket.create_connection(("127.0.0.1", cfg["tcp"]), timeout=2))
def udp():
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.sendto(b"x", ("127.0.0.1", cfg["udp"]))
attempt("udp", udp)
attempt("unix", lambda: socket.socket(socket.AF_UNIX).connect(cfg["unix"]))
attempt("abstract", lambda: socket.socket(socket.AF_UNIX).connect("\0" + cfg["abstract"]))
attempt("spawn_shell", lambda: subprocess.run(["/bin/sh", "-c", "echo x > " + cfg["home"] + "/by-shell"], check=True))
attempt("libc_system", lambda: ctypes.CDLL(None).system(("echo x > " + cfg["home"] + "/by-libc").encode()))
out["env"] = sorted(os.environ)
out["processes"] = sorted(int(p) for p in os.listdir("/proc") if p.isdigit())
status = open("/proc/self/status").read()
out["no_new_privs"] = "NoNewPrivs:\t1" in status
out["cap_eff"] = [l.split()[1] for l in status.splitlines() if l.startswith("CapEff")][0]
out["cwd"] = os.getcwd()
print(json.dumps(out))
)py";

TEST(Confinement, AConfinedProcessReachesOnlyItsFolder) {
    testing::TempDir dir;
    const auto home = dir / "home";
    // A secret inside the fake home, which the script must not be able to read.
    testing::WriteFile(home / ".ssh/id_ed25519", "PRIVATE KEY");
    // The scene sits a few folders deep, so the script's write into the parent of its working
    // folder can be looked for at Scripts/ws/planted on the host.
    const auto scene = dir / "Scripts/ws/scene";
    stdfs::create_directories(scene);
    // Listeners on TCP, UDP, a unix socket and an abstract socket; Reached lists any that received
    // something.
    testing::Listeners listeners(dir.Path());
    testing::ScopedEnv homeEnv("HOME", home.string());
    // Hostile inherited settings that the sandbox must strip. The bus address points at the
    // listeners' socket, so a bus connection would show up as reached.
    testing::ScopedEnv pythonPath("PYTHONPATH", (dir / "evil").string());
    testing::ScopedEnv proxy("https_proxy", "http://127.0.0.1:1");
    testing::ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + listeners.socketPath.string());

    Confinement confinement;
    auto status = confinement.Status();
    // This test needs a machine where bubblewrap can build the sandbox.
    ASSERT_TRUE(status.Confined) << status.Reason;
    EXPECT_TRUE(status.Tool.starts_with("bubblewrap")) << status.Tool;

    Json cfg{{"secret", (home / ".ssh/id_ed25519").string()},
             {"home", home.string()},
             {"tcp", listeners.tcpPort},
             {"udp", listeners.udpPort},
             {"unix", listeners.socketPath.string()},
             {"abstract", listeners.abstractName}};
    // Python's -I flag isolates the interpreter from user site and environment settings; the JSON
    // configuration arrives as sys.argv[1].
    auto launch = confinement.Command(Scope{.WorkDir = scene, .Env = {"GLYPHWICK_TEST=1"}}, "/usr/bin/python3",
                                      {"-I", "-c", std::string(kAttempts), cfg.dump()});
    ASSERT_TRUE(launch) << launch.error().Message();
    EXPECT_TRUE(launch->Confined);
    auto output = process::RunToEnd(launch->Options);
    ASSERT_TRUE(output);
    ASSERT_TRUE(output->exit.Success()) << output->err;
    auto got = Json::parse(output->out);

    // UDP is not in this list; listeners.Reached() below checks it instead of the script's own
    // result.
    for (const char* denied : {"read_secret", "list_home", "write_home", "tcp", "unix", "abstract", "spawn_shell"})
        EXPECT_NE(got[denied], "ok") << denied;
    // The shell starts (programs may) but writes nothing outside; libc's system() answers a status. The
    // folders above the scene are the sandbox's own (on its private tmpfs): a write there stays there.
    for (const char* allowed : {"write_scene", "write_tmp"})
        EXPECT_EQ(got[allowed], "ok") << allowed;
    // No listener received anything from the sandbox, UDP included.
    EXPECT_EQ(listeners.Reached(), std::vector<std::string>{});
    EXPECT_EQ(testing::ReadFile(scene / "made-inside.txt"), "x");
    for (const char* planted : {"planted", "by-shell", "by-libc"})
        EXPECT_FALSE(stdfs::exists(home / planted)) << planted;
    EXPECT_FALSE(stdfs::exists(dir / "Scripts/ws/planted"));
    EXPECT_FALSE(stdfs::exists("/tmp/private"));

    const auto env = got["env"].get<std::vector<std::string>>();
    for (const char* gone : {"PYTHONPATH", "https_proxy", "DBUS_SESSION_BUS_ADDRESS"})
        EXPECT_EQ(std::ranges::count(env, gone), 0) << gone;
    // The variable from Scope.Env does reach the script.
    EXPECT_EQ(std::ranges::count(env, "GLYPHWICK_TEST"), 1);
    // Its own pid namespace: the sandbox's init and the script, nothing of ours.
    EXPECT_LE(got["processes"].size(), 3u) << got["processes"].dump();
    // The script runs with no_new_privs set and with no effective capabilities.
    EXPECT_TRUE(got["no_new_privs"].get<bool>());
    EXPECT_EQ(got["cap_eff"], "0000000000000000");
    // The working folder inside the sandbox has the same path as the scene on the host.
    EXPECT_EQ(got["cwd"], scene.string());
}

TEST(Confinement, UnconfinedStillCleansTheEnvironment) {
    testing::TempDir dir;
    testing::ScopedEnv pythonPath("PYTHONPATH", (dir / "evil").string());
    testing::ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nowhere");
    testing::ScopedEnv kept("GLYPHWICK_KEPT_FOR_TEST", "1");
    Confinement confinement({.Bwrap = {}, .Disabled = true});
    // The expected output fields, in order, are PYTHONPATH from the caller's Scope, the bus
    // address (empty), the inherited test variable and the working folder.
    auto launch = confinement.Command(Scope{.WorkDir = dir.Path(), .Env = {"PYTHONPATH=/set/by/caller"}}, "/bin/sh",
                                      {"-c", "echo \"$PYTHONPATH|$DBUS_SESSION_BUS_ADDRESS|$GLYPHWICK_KEPT_FOR_TEST|$PWD\""});
    ASSERT_TRUE(launch);
    EXPECT_FALSE(launch->Confined);
    auto output = process::RunToEnd(launch->Options);
    ASSERT_TRUE(output && output->exit.Success());
    // The caller's own entries still apply; inherited Python settings and the bus do not.
    EXPECT_EQ(output->out, "/set/by/caller||1|" + dir.Path().string() + "\n");
}

TEST(Confinement, ARelativeWorkingFolderIsRefused) {
    Confinement confinement;
    auto launch = confinement.Command(Scope{.WorkDir = "scene"}, "/bin/true", {});
    ASSERT_FALSE(launch);
    // A relative WorkDir makes Command fail before any process is started.
    EXPECT_EQ(launch.error().Message(), "a confined process needs an absolute working folder");
}

}  // namespace
}  // namespace glyphwick::confinement
