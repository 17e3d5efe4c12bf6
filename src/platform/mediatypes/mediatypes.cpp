/*
 * Maps media types to extensions and back. Table::Parse reads the /etc/mime.types layout into two
 * maps: extension to type, and type essence to its smallest extension. SystemTable loads the
 * system file once. The free functions ask the given table first, then the fixed picture list, and
 * TypeForFile finally sniffs the content.
 */
#include "platform/mediatypes/mediatypes.h"

#include <array>
#include <utility>

#include <fmt/format.h>

#include "core/fs.h"
#include "core/text.h"

namespace glyphwick::mediatypes {

namespace {

// Every picture type the notes store must have an extension and read back as itself, also on a
// machine without a system table.
constexpr std::array<std::pair<std::string_view, std::string_view>, 5> kPictureTypes{{
    {"image/gif", ".gif"},
    {"image/png", ".png"},
    {"image/jpeg", ".jpg"},
    {"image/webp", ".webp"},
    {"image/svg+xml", ".svg"},
}};

// "image/PNG; q=1" -> "image/png"
std::string essence(std::string_view mediaType) {
    // Without ';' find gives npos and substr keeps the whole string.
    auto semicolon = mediaType.find(';');
    return text::ToLowerAscii(text::TrimSpace(mediaType.substr(0, semicolon)));
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

}  // namespace

Table Table::Parse(std::string_view content) {
    Table table;
    while (!content.empty()) {
        auto newline = content.find('\n');
        std::string_view line = content.substr(0, newline);
        content = newline == std::string_view::npos ? std::string_view() : content.substr(newline + 1);

        std::string type;
        // The first field of a line is the type and each later one an extension; "image/png png
        // PNG # x" stores ".png" twice and stops at "#".
        for (std::size_t i = 0; i < line.size();) {
            while (i < line.size() && isBlank(line[i]))
                ++i;
            std::size_t start = i;
            while (i < line.size() && !isBlank(line[i]))
                ++i;
            std::string_view field = line.substr(start, i - start);
            // An empty field means only blanks were left on the line.
            if (field.empty() || field.front() == '#')
                break;
            if (type.empty()) {
                type = std::string(field);
                continue;
            }
            std::string ext = fmt::format(".{}", text::ToLowerAscii(field));
            // A later line overrides an earlier one for the same extension.
            table.typeByExtension_[ext] = type;
            // Keyed by essence so that lookups ignore case and parameters; for "image/jpeg jpeg
            // jpg jpe", ".jpe" wins as the smallest string.
            auto& first = table.firstExtensionByType_[essence(type)];
            if (first.empty() || ext < first)
                first = ext;
        }
    }
    return table;
}

Result<Table> Table::Load(const std::filesystem::path& path) {
    auto content = TRY(fs::ReadFileIfExists(path));
    // A missing file gives an empty table, not an error.
    if (!content)
        return Table();
    return Parse(*content);
}

std::string Table::ExtensionForType(std::string_view mediaType) const {
    auto it = firstExtensionByType_.find(essence(mediaType));
    return it == firstExtensionByType_.end() ? std::string() : it->second;
}

std::string Table::TypeForExtension(std::string_view extension) const {
    // Lower-cased to match Parse's keys, which carry the dot.
    auto it = typeByExtension_.find(text::ToLowerAscii(extension));
    return it == typeByExtension_.end() ? std::string() : it->second;
}

const Table& SystemTable() {
    // Built once in a static; a read error also leaves an empty table.
    static const Table table = [] {
        auto loaded = Table::Load("/etc/mime.types");
        return loaded ? std::move(*loaded) : Table();
    }();
    return table;
}

std::string ExtensionForType(std::string_view mediaType, const Table& table) {
    if (auto ext = table.ExtensionForType(mediaType); !ext.empty())
        return ext;
    std::string wanted = essence(mediaType);
    // The fixed list is used only when the table has no entry, so a table's choice such as ".jpe"
    // wins over ".jpg".
    for (auto [type, ext] : kPictureTypes)
        if (type == wanted)
            return std::string(ext);
    return {};
}

std::string TypeForFile(std::string_view extension, std::string_view content, const Table& table) {
    if (!extension.empty()) {
        if (auto type = table.TypeForExtension(extension); !type.empty())
            return type;
        std::string wanted = text::ToLowerAscii(extension);
        for (auto [type, ext] : kPictureTypes)
            if (ext == wanted)
                return std::string(type);
    }
    // An empty or unknown extension falls through to sniffing.
    return std::string(SniffType(content));
}

}  // namespace glyphwick::mediatypes
