#pragma once
// Media types and file extensions: the system's table (/etc/mime.types), a fixed table of the five
// picture types the notes rely on, and content sniffing for files whose extension says nothing.

#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/result.h"

namespace glyphwick::mediatypes {

// A table in the layout of /etc/mime.types: "type ext ext ..." per line, '#' starts a comment.
class Table {
public:
    Table() = default;
    static Table Parse(std::string_view text);
    // A missing file gives an empty table; an unreadable one is an error.
    static Result<Table> Load(const std::filesystem::path& path);

    // The alphabetically first extension registered for the type, lower case with its dot (".png");
    // empty when the type has none. Parameters after ';' and letter case of the type are ignored.
    std::string ExtensionForType(std::string_view mediaType) const;
    // The type registered for an extension given with its dot, in any letter case; empty when none.
    std::string TypeForExtension(std::string_view extension) const;

private:
    std::unordered_map<std::string, std::string> typeByExtension_;
    std::unordered_map<std::string, std::string> firstExtensionByType_;
};

// The system's table, read once on first use; empty when the file cannot be read.
const Table& SystemTable();

// Extension under which a picture of this type is stored: the table, then the fixed picture types
// (gif, png, jpeg, webp, svg+xml); empty when neither knows the type.
std::string ExtensionForType(std::string_view mediaType, const Table& table = SystemTable());

// Media type of a stored file: the table by its extension, then the fixed picture types, then the
// content sniffed over its first 512 bytes (which ends in "application/octet-stream").
std::string TypeForFile(std::string_view extension, std::string_view content, const Table& table = SystemTable());

// The WHATWG MIME Sniffing rules for identifying an unknown type (scriptable types included) over
// at most the first 512 bytes of content. Never empty.
std::string_view SniffType(std::string_view content);

}  // namespace glyphwick::mediatypes
