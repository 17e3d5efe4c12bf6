/*
 * Resolves the application root and every file and folder the program uses, starting from the
 * running executable as read through /proc/self/exe. A marker file beside the executable decides
 * the installation form. An installed program uses its own folder as the root; a development build
 * looks for a marked working folder or for the source tree around its build folder. places() then
 * splits the paths: a system install keeps user data and settings in the XDG folders, and any
 * other form keeps data at the root and settings in root/config. Nothing is remembered between
 * calls.
 */
#include "paths/paths.h"

#include <cstdlib>
#include <initializer_list>
#include <optional>
#include <string_view>

#include <fmt/format.h>

#include "core/fs.h"

namespace glyphwick::paths {

namespace stdfs = std::filesystem;

namespace {

constexpr std::string_view kZoomHelper = "glyphwick-zoom";
constexpr std::string_view kExtractor = "7za";
constexpr std::string_view kSystemExtractor = "/usr/bin/7za";

// "Exists" means the entry's information can be read, whatever kind of entry it is.
bool present(const stdfs::path& path) { return fs::Stat(path).has_value(); }

// A folder counts as a root when it holds either a source tree's markers or an installed runtime.
bool isMarked(const stdfs::path& dir) { return IsProjectRoot(dir) || IsRuntimeRoot(dir); }

Result<stdfs::path> selfExecutable() {
    std::error_code ec;
    // /proc/self/exe is a link the Linux kernel keeps to the running program's file.
    auto exe = stdfs::read_symlink("/proc/self/exe", ec);
    if (ec)
        return Fail(Error::FromCode("readlink", "/proc/self/exe", ec));
    return exe;
}

// Program files under the root; the user's files where the form keeps them.
struct Places {
    stdfs::path root, data, config;
};

// Example: a portable install in /opt/gw gets data /opt/gw and config /opt/gw/config. The
// executable and its form are read again on every call.
Result<Places> places() {
    auto exe = TRY(selfExecutable());
    auto root = TRY(AppRootFor(exe));
    if (TRY(FormFor(exe)) != Form::System)
        return Places{root, root, root / "config"};
    return Places{root, TRY(UserDataDir()), TRY(UserConfigDir())};
}

// Never fails; returning Result lets the under helpers return it directly.
Result<stdfs::path> join(stdfs::path base, std::initializer_list<std::string_view> parts) {
    for (auto part : parts)
        base /= part;
    return base;
}

// Unlike underData and underConfig, this ignores the form: program resources always sit under the
// root.
Result<stdfs::path> underRoot(std::initializer_list<std::string_view> parts) { return join(TRY(AppRoot()), parts); }
Result<stdfs::path> underData(std::initializer_list<std::string_view> parts) { return join(TRY(places()).data, parts); }
Result<stdfs::path> underConfig(std::initializer_list<std::string_view> parts) {
    return join(TRY(places()).config, parts);
}

// An XDG base directory: the variable when it holds an absolute path (a relative one is ignored, as
// the XDG rules ask), else the default under HOME.
Result<stdfs::path> xdgDir(const char* variable, std::string_view fallbackUnderHome) {
    const char* value = std::getenv(variable);
    // Example: with XDG_DATA_HOME unset and HOME=/home/x, UserDataDir gives
    // /home/x/.local/share/glyphwick.
    if (value && *value && stdfs::path(value).is_absolute())
        return stdfs::path(value) / "glyphwick";
    const char* home = std::getenv("HOME");
    // A relative HOME is refused rather than resolved against the working folder.
    if (!home || !*home || !stdfs::path(home).is_absolute())
        return Fail(fmt::format("no folder for the user's files: neither {} nor HOME is set", variable));
    return stdfs::path(home) / stdfs::path(fallbackUnderHome) / "glyphwick";
}

// build/<preset>/glyphwick inside a source tree: the tree itself.
std::optional<stdfs::path> buildTreeSource(const stdfs::path& exeDir) {
    // Example: for /src/t/build/debug/glyphwick, exeDir is /src/t/build/debug and its parent
    // /src/t/build is named build, so /src/t is returned if it holds the project markers.
    auto build = exeDir.parent_path();
    if (build.filename() != "build")
        return std::nullopt;
    auto tree = build.parent_path();
    if (!IsProjectRoot(tree))
        return std::nullopt;
    return tree;
}

stdfs::path systemExtractor() {
    const char* searchPath = std::getenv("PATH");
    std::string_view rest = searchPath ? searchPath : "";
    // Example: PATH "bin:/opt/x/bin:/usr/bin" skips "bin" and returns /opt/x/bin/7za if that entry
    // exists; an unset or empty PATH goes straight to the fallback.
    while (!rest.empty()) {
        auto colon = rest.find(':');
        auto dir = rest.substr(0, colon);
        // The last entry has no colon after it, so rest is emptied to end the loop.
        rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
        if (dir.empty() || dir.front() != '/')
            continue;  // a relative entry would depend on the working directory
        auto candidate = stdfs::path(dir) / kExtractor;
        auto st = fs::Stat(candidate);
        // Any existing entry that is not a folder is taken.
        if (st && st->type() != stdfs::file_type::directory)
            return candidate;
    }
    return stdfs::path(kSystemExtractor);
}

}  // namespace

bool IsProjectRoot(const stdfs::path& dir) {
    return present(dir / "CMakeLists.txt") && present(dir / "frontend" / "package.json");
}

bool IsRuntimeRoot(const stdfs::path& dir) {
    return present(dir / "resources" / "runtime") || present(dir / "runtime.version.json");
}

Result<Form> FormFor(const stdfs::path& executable) {
    // The marker sits beside the executable rather than at the root, so the form is known before
    // the root is looked for.
    auto marker = executable.parent_path() / kFormFile;
    auto content = TRY(fs::ReadFileIfExists(marker));
    if (!content)
        return Form::Development;
    std::string_view word = *content;
    // Only trailing newlines and spaces are trimmed: "system\n" is System, but " system" or
    // "System" is an error.
    while (!word.empty() && (word.back() == '\n' || word.back() == ' '))
        word.remove_suffix(1);
    if (word == "system")
        return Form::System;
    if (word == "portable")
        return Form::Portable;
    return Fail(fmt::format("unknown installation form in {}", marker.string()));
}

Result<Form> InstallForm() { return FormFor(TRY(selfExecutable())); }

Result<stdfs::path> AppRootFor(const stdfs::path& executable) {
    auto exeDir = executable.parent_path();
    // An installed program is where it is: the working folder is the user's, not ours.
    if (TRY(FormFor(executable)) != Form::Development || isMarked(exeDir))
        return exeDir;
    std::error_code ec;
    auto cwd = stdfs::current_path(ec);
    // A working folder that cannot be read only skips this step.
    if (!ec && isMarked(cwd))
        return cwd;
    if (auto tree = buildTreeSource(exeDir))
        return *tree;
    return exeDir;
}

Result<stdfs::path> AppRoot() { return AppRootFor(TRY(selfExecutable())); }

Result<stdfs::path> UserDataDir() { return xdgDir("XDG_DATA_HOME", ".local/share"); }
Result<stdfs::path> UserConfigDir() { return xdgDir("XDG_CONFIG_HOME", ".config"); }

Result<stdfs::path> ScriptsDir() { return underData({"Scripts"}); }
Result<stdfs::path> ConfigDir() { return underConfig({}); }
Result<stdfs::path> ThumbnailsDir() { return underConfig({"thumbnails"}); }
Result<stdfs::path> AISettingsPath() { return underConfig({"ai-settings.json"}); }
Result<stdfs::path> WorkspaceStatePath() { return underConfig({"workspace-state.json"}); }
Result<stdfs::path> AppStatePath() { return underConfig({"app-state.json"}); }
Result<stdfs::path> UpdatesDir() { return underConfig({"updates"}); }
Result<stdfs::path> UpdateStatePath() { return underConfig({"updates", "state.json"}); }
// The extracted runtime goes with the user's data, so a system install puts it under XDG, while
// its archive and the tutorial are always read from the root.
Result<stdfs::path> RuntimeDir() { return underData({"runtime"}); }
Result<stdfs::path> RuntimeArchivePath() { return underRoot({"resources", "runtime", "runtime.7z"}); }
Result<stdfs::path> RuntimeTempDir() { return underData({"runtime.tmp"}); }
Result<stdfs::path> TutorialDir() { return underRoot({"resources", "tutorial"}); }

Result<stdfs::path> RuntimeExtractorPath() {
    // The bundled extractor wins over any on PATH, and its existence alone decides.
    auto bundled = TRY(underRoot({"resources", "runtime", "7zip", kExtractor}));
    if (present(bundled))
        return bundled;
    return systemExtractor();
}

Result<stdfs::path> ScreeningZoomExecutablePath() {
    auto root = TRY(AppRoot());
    // Tried in order: the packed resources folder, then the two build outputs of a source tree.
    for (auto candidate : {root / "resources" / "screeningzoom" / kZoomHelper,
                           root / "thirdparty" / "screeningzoom" / "build" / "Release" / kZoomHelper,
                           root / "thirdparty" / "screeningzoom" / "build" / kZoomHelper}) {
        if (present(candidate))
            return candidate;
    }
    // Callers tell "none" apart from a failure by this empty path, not by an error.
    return stdfs::path();
}

}  // namespace glyphwick::paths
