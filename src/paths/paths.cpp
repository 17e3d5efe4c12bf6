#include "paths/paths.h"

#include <cstdlib>
#include <initializer_list>
#include <string_view>

#include "core/fs.h"

namespace glyphwick::paths {

namespace stdfs = std::filesystem;

namespace {

constexpr std::string_view kZoomHelper = "glyphwick-zoom";
constexpr std::string_view kExtractor = "7za";
constexpr std::string_view kSystemExtractor = "/usr/bin/7za";

// "Exists" means the entry's information can be read, whatever kind of entry it is.
bool present(const stdfs::path& path) { return fs::Stat(path).has_value(); }

bool isMarked(const stdfs::path& dir) { return IsProjectRoot(dir) || IsRuntimeRoot(dir); }

Result<stdfs::path> underRoot(std::initializer_list<std::string_view> parts) {
    auto path = TRY(AppRoot());
    for (auto part : parts)
        path /= part;
    return path;
}

stdfs::path systemExtractor() {
    const char* searchPath = std::getenv("PATH");
    std::string_view rest = searchPath ? searchPath : "";
    while (!rest.empty()) {
        auto colon = rest.find(':');
        auto dir = rest.substr(0, colon);
        rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
        if (dir.empty() || dir.front() != '/')
            continue;  // a relative entry would depend on the working directory
        auto candidate = stdfs::path(dir) / kExtractor;
        auto st = fs::Stat(candidate);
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

Result<stdfs::path> AppRootFor(const stdfs::path& executable) {
    auto exeDir = executable.parent_path();
    if (isMarked(exeDir))
        return exeDir;
    std::error_code ec;
    auto cwd = stdfs::current_path(ec);
    if (!ec && isMarked(cwd))
        return cwd;
    return exeDir;
}

Result<stdfs::path> AppRoot() {
    std::error_code ec;
    auto exe = stdfs::read_symlink("/proc/self/exe", ec);
    if (ec)
        return Fail(Error::FromCode("readlink", "/proc/self/exe", ec));
    return AppRootFor(exe);
}

Result<stdfs::path> ScriptsDir() { return underRoot({"Scripts"}); }
Result<stdfs::path> ConfigDir() { return underRoot({"config"}); }
Result<stdfs::path> ThumbnailsDir() { return underRoot({"config", "thumbnails"}); }
Result<stdfs::path> AISettingsPath() { return underRoot({"config", "ai-settings.json"}); }
Result<stdfs::path> WorkspaceStatePath() { return underRoot({"config", "workspace-state.json"}); }
Result<stdfs::path> AppStatePath() { return underRoot({"config", "app-state.json"}); }
Result<stdfs::path> UpdatesDir() { return underRoot({"config", "updates"}); }
Result<stdfs::path> UpdateStatePath() { return underRoot({"config", "updates", "state.json"}); }
Result<stdfs::path> RuntimeDir() { return underRoot({"runtime"}); }
Result<stdfs::path> RuntimeArchivePath() { return underRoot({"resources", "runtime", "runtime.7z"}); }
Result<stdfs::path> RuntimeTempDir() { return underRoot({"runtime.tmp"}); }

Result<stdfs::path> RuntimeExtractorPath() {
    auto bundled = TRY(underRoot({"resources", "runtime", "7zip", kExtractor}));
    if (present(bundled))
        return bundled;
    return systemExtractor();
}

Result<stdfs::path> ScreeningZoomExecutablePath() {
    auto root = TRY(AppRoot());
    for (auto candidate : {root / "resources" / "screeningzoom" / kZoomHelper,
                           root / "thirdparty" / "screeningzoom" / "build" / "Release" / kZoomHelper,
                           root / "thirdparty" / "screeningzoom" / "build" / kZoomHelper}) {
        if (present(candidate))
            return candidate;
    }
    return stdfs::path();
}

}  // namespace glyphwick::paths
