/*
 * Puts nlohmann::json parsing and dumping behind functions that return Result, so the library's
 * exceptions become Error values carrying its message. The template helpers serve both Json and
 * the insertion-ordered OrderedJson. File reading and writing go through the fs helpers.
 */
#include "core/json.h"

#include <fmt/format.h>

#include "core/fs.h"

namespace glyphwick::json {

namespace {

template <typename J>
Result<J> parseAs(std::string_view text) {
    // Malformed input makes parse throw a nlohmann::json::exception.
    try {
        return J::parse(text);
    } catch (const nlohmann::json::exception& e) {
        return Fail(e.what());
    }
}

template <typename J>
std::string dumpAs(const J& value, bool finalNewline) {
    // The arguments are two-space indentation, ensure_ascii off (UTF-8 is written as is), and
    // replace, which substitutes U+FFFD for invalid UTF-8 instead of throwing.
    auto out = value.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
    if (finalNewline)
        out.push_back('\n');
    return out;
}

template <typename J>
Status writeAs(const std::filesystem::path& path, const J& value, bool finalNewline, std::filesystem::perms perms) {
    // A bare file name has no parent path, so no directory is created for it.
    if (path.has_parent_path())
        TRY(fs::CreateDirectories(path.parent_path()));
    return fs::WriteFile(path, dumpAs(value, finalNewline), perms);
}

}  // namespace

Result<Json> Parse(std::string_view text) { return parseAs<Json>(text); }
Result<OrderedJson> ParseOrdered(std::string_view text) { return parseAs<OrderedJson>(text); }

Result<Json> ParseBounded(std::string_view text, int maxDepth) {
    struct TooDeep {};
    // The depth passed for a container's start is the count of containers already open, 0 at the
    // top level. With maxDepth 2, "[[[1]]]" is refused at its third "[". The callback throws to
    // abort the whole parse.
    auto limit = [maxDepth](int depth, Json::parse_event_t event, Json&) {
        if ((event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start) &&
            depth >= maxDepth)
            throw TooDeep{};
        return true;
    };
    try {
        return Json::parse(text, limit);
    } catch (const nlohmann::json::exception& e) {
        return Fail(e.what());
    } catch (const TooDeep&) {
        return Fail(fmt::format("JSON nested deeper than {} levels", maxDepth));
    }
}

std::string Dump(const Json& value, bool finalNewline) { return dumpAs(value, finalNewline); }
std::string Dump(const OrderedJson& value, bool finalNewline) { return dumpAs(value, finalNewline); }

std::string DumpCompact(const Json& value) {
    // An indent of -1 gives one line, with the same UTF-8 handling as Dump.
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

Result<std::optional<Json>> ReadFileIfExists(const std::filesystem::path& path) {
    // A missing file gives nullopt before any parsing; a file that exists but holds invalid JSON
    // is an error.
    auto text = TRY(fs::ReadFileIfExists(path));
    if (!text)
        return std::optional<Json>();
    auto value = TRY(Parse(*text));
    return std::optional<Json>(std::move(value));
}

Status WriteFile(const std::filesystem::path& path, const Json& value, bool finalNewline, std::filesystem::perms perms) {
    return writeAs(path, value, finalNewline, perms);
}
Status WriteFile(const std::filesystem::path& path, const OrderedJson& value, bool finalNewline,
                 std::filesystem::perms perms) {
    return writeAs(path, value, finalNewline, perms);
}

}  // namespace glyphwick::json
