#pragma once
// Confinement of scene processes: code the teacher did not write (AI attempts, scenes from packages)
// runs in a bubblewrap sandbox with its own user, mount, pid, network and IPC namespaces. It sees the
// system's programs and libraries, fonts, the runtime and the display's socket read-only, its own scene
// folder read-write, and a private temporary folder (a tmpfs that goes with the sandbox); no network,
// no other Unix socket, no new privileges, no further user namespaces.
// Where the machine cannot confine (no bwrap, no user namespaces, a display reached over the network)
// the same command runs unconfined with the same cleaned environment, and Status() says why.
// Thread-safe: Status() probes once under a lock; everything else only reads.

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/result.h"
#include "platform/process/process.h"

namespace glyphwick::confinement {

// Whether scene processes run confined on this machine, and if not, why.
struct Availability {
    bool Confined = false;
    std::string Tool;    // "bubblewrap 0.8.0" when confined
    std::string Reason;  // why not, when not confined
};

// The private folders inside the sandbox (all on its tmpfs, gone when the sandbox ends).
inline constexpr const char* kPrivateTmp = "/tmp";
inline constexpr const char* kPrivateHome = "/tmp/home";
inline constexpr const char* kPrivateRuntimeDir = "/tmp/xdg-runtime";

// What one process is given.
struct Scope {
    std::filesystem::path WorkDir{};                // read-write; the working folder
    std::vector<std::filesystem::path> ReadOnly{};   // besides the system's files (the runtime)
    std::vector<std::filesystem::path> ReadWrite{};  // besides the working folder
    // Host files shown read-only at a path inside the private folder (a prepared cache).
    std::vector<std::pair<std::filesystem::path, std::filesystem::path>> PrivateFiles{};
    // The caller's entries, set after the sandbox's own: later entries win.
    std::vector<std::string> Env{};
    // A sandbox that makes one sandbox per process it starts (the warm interpreter): it keeps the
    // capability to mount and to make namespaces within its own user namespace (a user namespace of
    // its own has no power outside it), and must forbid further user namespaces and drop every
    // capability in each process it starts itself. The folders kNestedStage and kNestedOldTmp exist.
    bool Nested = false;
};

inline constexpr const char* kNestedStage = "/run/glyphwick/scene";
inline constexpr const char* kNestedOldTmp = "/run/glyphwick/tmp";

// A process ready to spawn.
struct Launch {
    process::Options Options;
    bool Confined = false;
};

class Confinement {
public:
    struct Settings {
        std::filesystem::path Bwrap{};  // empty: /usr/bin/bwrap, else the first bwrap on PATH
        bool Disabled = false;          // behave as a machine that cannot confine
    };
    Confinement() : Confinement(Settings{}) {}
    explicit Confinement(Settings settings);

    // Tried once (a sandbox that runs a program of the system), then remembered.
    Availability Status();

    // Options that start program with args under scope: in the sandbox when Status() is confined,
    // else directly. Either way the environment is cleaned: no PYTHON* variables, no proxies, no
    // session bus; confined, only an allow-list of the caller's environment is kept at all.
    Result<Launch> Command(const Scope& scope, const std::filesystem::path& program, std::vector<std::string> args);

private:
    Availability probe();

    Settings settings_;
    std::mutex mu_;
    std::optional<Availability> status_;
    std::filesystem::path bwrap_;  // set once status_ is
};

// A confined child's end as the program inside it would report it: the sandbox turns a death by
// signal N into exit status 128 + N.
process::ExitStatus ScriptExit(const process::ExitStatus& status, bool confined);

// The socket of a display named like ":0", ":0.0" or "unix:0"; nullopt for a display reached over the
// network ("host:0") or a malformed name.
std::optional<std::filesystem::path> DisplaySocket(std::string_view display);

// The caller's environment entries a confined process keeps (the display, its authority, language and
// time zone, Qt's scaling); the rest is dropped.
bool KeptInSandbox(std::string_view name);
// The entries dropped even when unconfined: Python's own settings, proxies, the session bus.
bool DroppedAlways(std::string_view name);

}  // namespace glyphwick::confinement
