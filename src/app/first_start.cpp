#include "app/first_start.h"

#include <fmt/format.h>

namespace glyphwick::app {

namespace stdfs = std::filesystem;

namespace {

// The program's default workspace, made here so that it still opens first with its example scene.
constexpr std::string_view kDefaultWorkspace = "工作区_01";

Status fromCode(std::string_view op, const stdfs::path& path, const std::error_code& ec) {
    if (ec)
        return Fail(Error::FromCode(op, path.string(), ec));
    return {};
}

}  // namespace

Status SeedTutorial(const stdfs::path& tutorial, const stdfs::path& scriptsDir) {
    std::error_code ec;
    auto status = stdfs::symlink_status(scriptsDir, ec);
    if (status.type() != stdfs::file_type::not_found) {
        TRY(fromCode("stat", scriptsDir, ec));
        return {};  // any entry counts: one we cannot inspect is never overwritten
    }
    if (!stdfs::is_directory(tutorial, ec))
        return Fail(fmt::format("the tutorial workspace {} is missing", tutorial.string()));
    auto staging = scriptsDir;
    staging += ".seeding";
    stdfs::remove_all(staging, ec);
    TRY(fromCode("remove", staging, ec));
    stdfs::create_directories(staging, ec);
    TRY(fromCode("mkdir", staging, ec));
    stdfs::copy(tutorial, staging, stdfs::copy_options::recursive, ec);
    TRY(fromCode("copy", tutorial, ec));
    stdfs::create_directory(staging / std::string(kDefaultWorkspace), ec);
    TRY(fromCode("mkdir", staging, ec));
    stdfs::rename(staging, scriptsDir, ec);
    return fromCode("rename", staging, ec);
}

}  // namespace glyphwick::app
