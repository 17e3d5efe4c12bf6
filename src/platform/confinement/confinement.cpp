#include "platform/confinement/confinement.h"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>

#include <fmt/format.h>

#include "core/text.h"

namespace glyphwick::confinement {

namespace stdfs = std::filesystem;

namespace {

constexpr std::chrono::seconds kProbeTimeout{10};

// What a scene process reads of /etc: the loader's cache, fonts, the BLAS/LAPACK alternatives, the time
// zone and the user table (world-readable anyway). Nothing else: as root, /etc holds secrets.
constexpr std::array kSystemEtc{
    "/etc/ld.so.cache", "/etc/ld.so.conf", "/etc/ld.so.conf.d", "/etc/fonts",     "/etc/alternatives",
    "/etc/localtime",   "/etc/timezone",   "/etc/passwd",       "/etc/group",     "/etc/nsswitch.conf",
    "/etc/matplotlibrc", "/etc/mime.types", "/var/cache/fontconfig",
};

// Merged /usr: the top-level program and library folders are links into /usr on Debian 12; older
// layouts have them as folders.
constexpr std::array kTopLevelSystemDirs{"/bin", "/sbin", "/lib", "/lib32", "/lib64", "/libx32"};

std::string envName(std::string_view entry) {
    return std::string(entry.substr(0, entry.find('=')));
}

std::string envValue(std::string_view name) {
    const char* value = std::getenv(std::string(name).c_str());
    return value ? value : "";
}

stdfs::path bwrapPath(const stdfs::path& configured) {
    if (!configured.empty())
        return configured;
    if (::access("/usr/bin/bwrap", X_OK) == 0)
        return "/usr/bin/bwrap";
    const std::string path = envValue("PATH");
    for (std::string_view rest = path; !rest.empty();) {
        auto colon = rest.find(':');
        auto dir = rest.substr(0, colon);
        rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
        if (dir.empty() || dir.front() != '/')
            continue;  // never the working folder
        auto candidate = stdfs::path(dir) / "bwrap";
        if (::access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return {};
}

bool present(const stdfs::path& path) {
    std::error_code ec;
    return stdfs::exists(path, ec);
}

void add(std::vector<std::string>& args, std::initializer_list<std::string_view> items) {
    for (auto item : items)
        args.emplace_back(item);
}

// The X authority file: named by XAUTHORITY, else ~/.Xauthority when it exists.
stdfs::path xauthority() {
    if (auto named = envValue("XAUTHORITY"); !named.empty())
        return named;
    if (auto home = envValue("HOME"); !home.empty() && present(stdfs::path(home) / ".Xauthority"))
        return stdfs::path(home) / ".Xauthority";
    return {};
}

// The user's own fonts and font configuration, at the places fontconfig looks for them under the
// private home.
std::vector<std::pair<stdfs::path, stdfs::path>> userFontDirs() {
    std::vector<std::pair<stdfs::path, stdfs::path>> dirs;
    const auto home = envValue("HOME");
    auto xdg = [&](const char* name, const char* fallback) -> stdfs::path {
        auto value = envValue(name);
        if (!value.empty() && value.front() == '/')
            return value;
        return home.empty() ? stdfs::path() : stdfs::path(home) / fallback;
    };
    const stdfs::path privateHome = kPrivateHome;
    if (auto data = xdg("XDG_DATA_HOME", ".local/share"); !data.empty())
        dirs.emplace_back(data / "fonts", privateHome / ".local/share/fonts");
    if (auto config = xdg("XDG_CONFIG_HOME", ".config"); !config.empty())
        dirs.emplace_back(config / "fontconfig", privateHome / ".config/fontconfig");
    if (!home.empty())
        dirs.emplace_back(stdfs::path(home) / ".fonts", privateHome / ".fonts");
    return dirs;
}

// The sandbox without what one run adds: namespaces, the system's files read-only, a private tmpfs
// with a home and a runtime folder, the display's socket and authority, the user's fonts.
std::vector<std::string> sandboxArgs(bool nested = false) {
    std::vector<std::string> args;
    // --unshare-all only tries the user namespace (and skips it as root); it is what makes the
    // capabilities inside meaningless, so it is asked for outright. No --new-session: the sandbox's
    // init must stay in the process group that a stop kills (the whole pid namespace dies with it),
    // and bwrap is started in a session of its own instead, without a terminal. No --die-with-parent
    // either: its death signal follows the thread that started bwrap, and calls run on short threads.
    if (nested)
        add(args, {"--unshare-all", "--unshare-user", "--cap-drop", "ALL", "--cap-add", "CAP_SYS_ADMIN", "--cap-add",
                   "CAP_SYS_RESOURCE", "--dir", kNestedStage, "--dir", kNestedOldTmp});
    else
        add(args, {"--unshare-all", "--unshare-user", "--disable-userns", "--cap-drop", "ALL"});
    add(args, {"--ro-bind", "/usr", "/usr"});
    for (const char* dir : kTopLevelSystemDirs) {
        std::error_code ec;
        if (stdfs::is_symlink(dir, ec)) {
            auto target = stdfs::read_symlink(dir, ec);
            if (!ec)
                add(args, {"--symlink", target.string(), dir});
        } else if (stdfs::is_directory(dir, ec)) {
            add(args, {"--ro-bind", dir, dir});
        }
    }
    for (const char* path : kSystemEtc)
        add(args, {"--ro-bind-try", path, path});
    add(args, {"--proc", "/proc", "--dev", "/dev", "--tmpfs", kPrivateTmp});
    add(args, {"--perms", "0700", "--dir", kPrivateRuntimeDir, "--dir", kPrivateHome});
    if (auto socket = DisplaySocket(envValue("DISPLAY")); socket && present(*socket))
        add(args, {"--ro-bind", socket->string(), socket->string()});
    if (auto authority = xauthority(); !authority.empty() && present(authority))
        add(args, {"--ro-bind", authority.string(), authority.string()});
    for (const auto& [host, inside] : userFontDirs())
        add(args, {"--ro-bind-try", host.string(), inside.string()});
    return args;
}

std::vector<std::string> sandboxEnv() {
    std::vector<std::string> env;
    for (const auto& entry : process::CurrentEnv())
        if (KeptInSandbox(envName(entry)))
            env.push_back(entry);
    if (envValue("XAUTHORITY").empty())
        if (auto authority = xauthority(); !authority.empty())
            env.push_back("XAUTHORITY=" + authority.string());
    const std::string home = kPrivateHome;
    for (std::string entry : {"HOME=" + home, std::string("TMPDIR=") + kPrivateTmp,
                              std::string("XDG_RUNTIME_DIR=") + kPrivateRuntimeDir, "XDG_CACHE_HOME=" + home + "/.cache",
                              "XDG_CONFIG_HOME=" + home + "/.config", "XDG_DATA_HOME=" + home + "/.local/share",
                              std::string("PATH=/usr/local/bin:/usr/bin:/bin")})
        env.push_back(std::move(entry));
    return env;
}

std::string firstLine(std::string_view text) {
    text = text::TrimSpace(text);
    return std::string(text.substr(0, text.find('\n')));
}

}  // namespace

bool KeptInSandbox(std::string_view name) {
    static constexpr std::array kKept{
        "DISPLAY",           "XAUTHORITY",        "LANG",         "LANGUAGE",           "TZ",
        "QT_SCALE_FACTOR",   "QT_SCREEN_SCALE_FACTORS",            "QT_AUTO_SCREEN_SCALE_FACTOR",
        "QT_ENABLE_HIGHDPI_SCALING",            "QT_SCALE_FACTOR_ROUNDING_POLICY", "QT_FONT_DPI",
        "XCURSOR_THEME",     "XCURSOR_SIZE",
    };
    if (name.starts_with("LC_"))
        return true;
    for (std::string_view kept : kKept)
        if (name == kept)
            return true;
    return false;
}

bool DroppedAlways(std::string_view name) {
    if (name.starts_with("PYTHON"))
        return true;
    const std::string lower = text::ToLowerAscii(name);
    return lower.ends_with("_proxy") || name == "DBUS_SESSION_BUS_ADDRESS" || name == "DBUS_SYSTEM_BUS_ADDRESS" ||
           name == "SSH_AUTH_SOCK";
}

std::optional<stdfs::path> DisplaySocket(std::string_view display) {
    auto colon = display.rfind(':');
    if (colon == std::string_view::npos)
        return std::nullopt;
    auto host = display.substr(0, colon);
    if (!host.empty() && host != "unix")
        return std::nullopt;
    auto number = display.substr(colon + 1);
    number = number.substr(0, number.find('.'));
    if (number.empty() || number.size() > 6 || number.find_first_not_of("0123456789") != std::string_view::npos)
        return std::nullopt;
    return stdfs::path(fmt::format("/tmp/.X11-unix/X{}", number));
}

process::ExitStatus ScriptExit(const process::ExitStatus& status, bool confined) {
    if (confined && status.signal == 0 && status.code > 128 && status.code <= 128 + 64)
        return process::ExitStatus{0, status.code - 128};
    return status;
}

Confinement::Confinement(Settings settings) : settings_(std::move(settings)) {}

Availability Confinement::Status() {
    std::lock_guard lock(mu_);
    if (!status_)
        status_ = probe();
    return *status_;
}

Availability Confinement::probe() {
    if (settings_.Disabled)
        return {false, "", "场景进程隔离已关闭"};
    auto display = envValue("DISPLAY");
    if (!display.empty() && !DisplaySocket(display))
        return {false, "", fmt::format("显示器经网络连接（DISPLAY={}），无法在隔离的网络中打开窗口", display)};
    auto bwrap = bwrapPath(settings_.Bwrap);
    if (bwrap.empty() || ::access(bwrap.c_str(), X_OK) != 0)
        return {false, "", "未找到 bubblewrap（bwrap），请安装 bubblewrap 软件包"};

    auto version = process::RunToEnd([&] {
        auto options = process::Command(bwrap, {"--version"});
        options.timeout = kProbeTimeout;
        return options;
    }());
    // A sandbox like a scene's, running a program of the system: proves namespaces, mounts and exec.
    auto args = sandboxArgs();
    add(args, {"--chdir", "/", "--", "/usr/bin/true"});
    auto options = process::Command(bwrap, std::move(args));
    options.env = process::MergeEnv(sandboxEnv());
    options.timeout = kProbeTimeout;
    auto tried = process::RunToEnd(options);
    if (!tried)
        return {false, "", fmt::format("bubblewrap 无法启动：{}", tried.error().Message())};
    if (tried->timedOut || !tried->exit.Success()) {
        auto detail = firstLine(tried->err);
        if (detail.empty())
            detail = tried->timedOut ? "没有按时结束" : tried->exit.Text();
        return {false, "", fmt::format("bubblewrap 无法建立隔离环境：{}", detail)};
    }
    bwrap_ = bwrap;
    std::string tool = version && version->exit.Success() ? firstLine(version->out) : "bubblewrap";
    return {true, tool, ""};
}

Result<Launch> Confinement::Command(const Scope& scope, const stdfs::path& program, std::vector<std::string> args) {
    if (scope.WorkDir.empty() || !scope.WorkDir.is_absolute())
        return Fail("a confined process needs an absolute working folder");
    Launch launch;
    launch.Confined = Status().Confined;
    auto& options = launch.Options;
    if (!launch.Confined) {
        std::vector<std::string> env;
        for (auto& entry : process::CurrentEnv())
            if (!DroppedAlways(envName(entry)))
                env.push_back(std::move(entry));
        env.insert(env.end(), scope.Env.begin(), scope.Env.end());
        options.program = program;
        options.args = std::move(args);
        options.workDir = scope.WorkDir;
        options.env = process::MergeEnv(env);
        return launch;
    }

    // Inside the sandbox a program that cannot start would fail only after the start; it is refused
    // here the way a direct start refuses it.
    if (::access(program.c_str(), X_OK) != 0)
        return Fail(Error::FromErrno("fork/exec", program.string(), errno));

    auto sandbox = sandboxArgs(scope.Nested);
    for (const auto& path : scope.ReadOnly)
        add(sandbox, {"--ro-bind", path.string(), path.string()});
    for (const auto& path : scope.ReadWrite)
        add(sandbox, {"--bind", path.string(), path.string()});
    add(sandbox, {"--bind", scope.WorkDir.string(), scope.WorkDir.string()});
    for (const auto& [host, inside] : scope.PrivateFiles)
        add(sandbox, {"--ro-bind", host.string(), inside.string()});
    add(sandbox, {"--chdir", scope.WorkDir.string(), "--", program.string()});
    sandbox.insert(sandbox.end(), std::make_move_iterator(args.begin()), std::make_move_iterator(args.end()));

    auto env = sandboxEnv();
    env.insert(env.end(), scope.Env.begin(), scope.Env.end());
    options.program = bwrap_;
    options.args = std::move(sandbox);
    options.newSession = true;
    options.workDir = scope.WorkDir;
    options.env = process::MergeEnv(env);
    return launch;
}

}  // namespace glyphwick::confinement
