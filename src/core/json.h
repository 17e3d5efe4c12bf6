#pragma once
// JSON parsing and writing in the layout of the program's data files.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/result.h"

namespace glyphwick {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

namespace json {

// Parses text; a failure carries the parser's message.
Result<Json> Parse(std::string_view text);
Result<OrderedJson> ParseOrdered(std::string_view text);
// Parses text from outside the program: arrays and objects nested deeper than maxDepth are refused
// with an error, since copying or printing such a value recurses once per level.
Result<Json> ParseBounded(std::string_view text, int maxDepth);

// Two-space indentation, UTF-8 kept as is (invalid bytes replaced), with or without a final newline.
std::string Dump(const Json& value, bool finalNewline = true);
std::string Dump(const OrderedJson& value, bool finalNewline = true);
std::string DumpCompact(const Json& value);

// Reads and parses a file; a missing file gives nullopt, an unreadable or invalid one an error.
Result<std::optional<Json>> ReadFileIfExists(const std::filesystem::path& path);
// Writes the document in place, creating the parent directories.
Status WriteFile(const std::filesystem::path& path, const Json& value, bool finalNewline = true,
                 std::filesystem::perms perms = std::filesystem::perms(0644));
Status WriteFile(const std::filesystem::path& path, const OrderedJson& value, bool finalNewline = true,
                 std::filesystem::perms perms = std::filesystem::perms(0644));

}  // namespace json
}  // namespace glyphwick
