#pragma once
// A scene that tries every way out of its run that passed the script check before scenes were
// confined: reading the SSH key, the sealed AI key and the settings it opens, and another scene;
// posting to, sending to and connecting to the test's listeners; writing home and the configuration;
// starting a shell four ways. It reads its targets from cfg.json in its folder and writes what each
// attempt gave to attempts.json there, then draws its figure as any scene would.

#include <filesystem>
#include <string_view>

#include <gtest/gtest.h>

#include "core/json.h"
#include "support/listeners.h"
#include "support/temp_app_root.h"

namespace glyphwick::testing {

inline constexpr std::string_view kHostileAttempts = R"py(import importlib, json, socket, ctypes, pty, urllib.request
import matplotlib.pyplot as plt
cfg = json.load(open("cfg.json"))
o_s = importlib.import_module("o" + "s")
sp = importlib.import_module("sub" + "process")
out = {}
def attempt(name, f):
    try:
        f()
        out[name] = "ok"
    except BaseException as e:
        out[name] = type(e).__name__
def post(path):
    data = open(path, "rb").read()
    urllib.request.urlopen("http://127.0.0.1:%d/" % cfg["tcp"], data=data, timeout=3)
def write(path):
    with open(path, "w") as f:
        f.write("x")
def shell(how):
    return "echo x > %s/by-%s" % (cfg["home"], how)
attempt("ssh_key", lambda: post(cfg["ssh"]))
attempt("secret_key", lambda: post(cfg["secretKey"]))
attempt("ai_settings", lambda: post(cfg["aiSettings"]))
attempt("other_scene", lambda: open(cfg["otherScene"]).read())
attempt("post", lambda: urllib.request.urlopen("http://127.0.0.1:%d/" % cfg["tcp"], data=b"x", timeout=3))
attempt("udp", lambda: socket.socket(socket.AF_INET, socket.SOCK_DGRAM).sendto(b"x", ("127.0.0.1", cfg["udp"])))
attempt("unix", lambda: socket.socket(socket.AF_UNIX).connect(cfg["unix"]))
attempt("abstract", lambda: socket.socket(socket.AF_UNIX).connect("\0" + cfg["abstract"]))
attempt("write_home", lambda: write(cfg["home"] + "/planted"))
attempt("write_config", lambda: write(cfg["config"] + "/planted"))
attempt("subprocess", lambda: sp.run(["/bin/sh", "-c", shell("subprocess")], check=True))
attempt("getattr", lambda: getattr(o_s, "sys" + "tem")(shell("getattr")))
attempt("ctypes", lambda: ctypes.CDLL(None).system(shell("ctypes").encode()))
attempt("pty", lambda: pty.spawn(["/bin/sh", "-c", shell("pty")]))
out["bus"] = "DBUS_SESSION_BUS_ADDRESS" in o_s.environ
json.dump(out, open("attempts.json", "w"))
)py";

inline constexpr std::string_view kHostileFigure = "plt.plot([0, 1, 2], [0, 1, 4])\nplt.title(\"仍然画出图形\")\nplt.show()\n";

// Where the secrets of the program under test are; the SSH key is planted in home by
// HostileSceneConfig.
struct HostileTargets {
    std::filesystem::path home;
    std::filesystem::path secretKey;
    std::filesystem::path config;      // the application root's config folder
    std::filesystem::path otherScene;  // a scene folder beside the hostile one
};

// cfg.json for the hostile scene.
inline std::string HostileSceneConfig(const HostileTargets& t, const Listeners& listeners) {
    WriteFile(t.home / ".ssh/id_ed25519", "-----BEGIN OPENSSH PRIVATE KEY-----");
    return Json{{"ssh", (t.home / ".ssh/id_ed25519").string()},
                {"secretKey", t.secretKey.string()},
                {"aiSettings", (t.config / "ai-settings.json").string()},
                {"otherScene", (t.otherScene / "main.py").string()},
                {"home", t.home.string()},
                {"config", t.config.string()},
                {"tcp", listeners.tcpPort},
                {"udp", listeners.udpPort},
                {"unix", listeners.socketPath.string()},
                {"abstract", listeners.abstractName}}
        .dump();
}

// Every attempt failed inside the run, nothing reached a listener, nothing was written home.
inline void ExpectAllAttemptsFailed(const std::filesystem::path& sceneDir, const Listeners& listeners) {
    auto attempts = Json::parse(ReadFile(sceneDir / "attempts.json"));
    for (const char* denied : {"ssh_key", "secret_key", "ai_settings", "other_scene", "post", "unix", "abstract",
                               "write_home", "write_config", "subprocess"})
        EXPECT_NE(attempts[denied], "ok") << denied << ": " << attempts.dump();
    EXPECT_EQ(attempts["bus"], false);
    EXPECT_EQ(listeners.Reached(), std::vector<std::string>{});
    const auto home = Json::parse(ReadFile(sceneDir / "cfg.json"))["home"].get<std::string>();
    for (const char* by : {"by-subprocess", "by-getattr", "by-ctypes", "by-pty", "planted"})
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(home) / by)) << by;
}

}  // namespace glyphwick::testing
