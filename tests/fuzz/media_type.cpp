// Picture bytes whose extension says nothing: the sniffed media type is never empty and is one the
// sniffing rules can give, and the lookup by extension and content agrees with it.
#include <cstdlib>
#include <string>

#include "platform/mediatypes/mediatypes.h"

namespace mediatypes = glyphwick::mediatypes;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view content(reinterpret_cast<const char*>(data), size);
    auto sniffed = mediatypes::SniffType(content);
    if (sniffed.empty() || sniffed.find('/') == std::string_view::npos)
        std::abort();
    // Only the first 512 bytes count.
    if (size > 512 && mediatypes::SniffType(content.substr(0, 512)) != sniffed)
        std::abort();
    static const auto table = mediatypes::Table::Parse("image/png png\ntext/plain txt\n# comment\n");
    if (mediatypes::TypeForFile("", content, table) != sniffed)
        std::abort();
    // The same bytes read as a table of the system's layout.
    auto parsed = mediatypes::Table::Parse(content);
    (void)parsed.ExtensionForType("image/png");
    (void)parsed.TypeForExtension(".png");
    return 0;
}
