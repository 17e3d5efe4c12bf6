/*
 * Tests for media-type lookup. Table parses text in the system mime.types layout and maps in both
 * directions between types and extensions. The free functions ExtensionForType and TypeForFile
 * consult a table first, then a fixed set of picture types, and only then sniff the content. Load
 * treats a missing file as an empty table but reports a read error.
 */
#include "platform/mediatypes/mediatypes.h"

#include <gtest/gtest.h>

#include "support/temp_app_root.h"

namespace glyphwick::mediatypes {
namespace {

// The fixture covers a comment line, tab runs, a mixed-case type, a trailing comment, one
// extension listed by two types with CRLF on the later line, a type with no extensions and a blank
// line.
constexpr std::string_view kFixture =
    "# comment line\n"
    "image/jpeg\t\t\t\tjpeg jpg jpe jfif\n"
    "image/png\t\tpng\n"
    "Application/Vnd.Example\t\tEXA exb # trailing comment\n"
    "text/x-old\t\tdup\n"
    "text/x-new\t\tdup\r\n"
    "application/no-extensions\n"
    "   \n";

TEST(MediaTypeTable, ParsesTheSystemLayout) {
    auto table = Table::Parse(kFixture);
    struct Case { std::string_view type, ext; };
    // Lookup by type ignores letter case and parameters and returns the alphabetically first
    // extension with a leading dot.
    for (auto [type, ext] : std::initializer_list<Case>{
             {"image/jpeg", ".jfif"},             // alphabetically first, not first listed
             {"IMAGE/JPEG; q=0.5", ".jfif"},      // letter case and parameters do not matter
             {"image/png", ".png"},
             {"application/vnd.example", ".exa"},  // extensions are lower-cased
             {"application/no-extensions", ""},
             {"image/webp", ""},
             {"", ""}}) {
        EXPECT_EQ(table.ExtensionForType(type), ext) << type;
    }
    EXPECT_EQ(table.TypeForExtension(".JPG"), "image/jpeg");
    // The type comes back exactly as written in the file, while the extension lookup ignores case,
    // as ".JPG" shows.
    EXPECT_EQ(table.TypeForExtension(".exb"), "Application/Vnd.Example");
    // The CR of the CRLF line does not stick to "dup", so the later type is found.
    EXPECT_EQ(table.TypeForExtension(".dup"), "text/x-new");  // a later line wins
    EXPECT_EQ(table.TypeForExtension(".trailing"), "");        // comments are not extensions
    EXPECT_EQ(table.TypeForExtension(""), "");
}

TEST(MediaTypeTable, MissingFileIsEmptyAndUnreadableIsAnError) {
    testing::TempDir dir;
    auto missing = Table::Load(dir / "mime.types");
    // A missing file gives an empty table, not an error.
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->TypeForExtension(".png"), "");
    auto unreadable = Table::Load(dir.Path());
    ASSERT_FALSE(unreadable);
    // A folder in place of the file gives an error carrying the system's text.
    EXPECT_NE(unreadable.error().Message().find("is a directory"), std::string::npos);
}

TEST(MediaTypes, FixedPictureTypesBackUpTheTable) {
    Table empty;
    Table system = SystemTable();
    for (std::string_view type : {"image/gif", "image/png", "image/jpeg", "image/webp", "image/svg+xml"}) {
        for (const Table* table : {&empty, &system}) {
            std::string ext = ExtensionForType(type, *table);
            ASSERT_FALSE(ext.empty()) << type;
            EXPECT_EQ(ext.front(), '.');
            // An image stored under this extension must read back as its own type, whatever it holds.
            EXPECT_EQ(TypeForFile(ext, "no magic here", *table), type) << ext;
        }
    }
    // With an empty table the fixed choice ".jpg" applies, unlike the ".jfif" that the system
    // table yields.
    EXPECT_EQ(ExtensionForType("image/jpeg", empty), ".jpg");
    EXPECT_EQ(ExtensionForType("application/x-unknown-thing", empty), "");
}

TEST(MediaTypes, SystemTableIsDebians) {
    // Debian's media-types lists jpeg, jpg, jpe and jfif for image/jpeg.
    EXPECT_EQ(ExtensionForType("image/jpeg"), ".jfif");
    EXPECT_EQ(ExtensionForType("image/png"), ".png");
    EXPECT_EQ(TypeForFile(".PNG", ""), "image/png");
}

TEST(MediaTypes, UnknownExtensionFallsBackToContent) {
    Table table = Table::Parse(kFixture);
    struct Case { std::string_view ext, content, want; };
    for (auto [ext, content, want] : std::initializer_list<Case>{
             {".jpg", "\x89PNG\r\n\x1A\n", "image/jpeg"},   // the table wins over the content
             {".bin", "\x89PNG\r\n\x1A\nrest", "image/png"},
             {"", "GIF89a....", "image/gif"},
             {".webp", "plain text", "image/webp"},          // fixed picture types before sniffing
             {".xyz", "plain text", "text/plain"},
             {".xyz", std::string_view("\x00\x01\x02", 3), "application/octet-stream"}}) {
        EXPECT_EQ(TypeForFile(ext, content, table), want) << ext << " " << content;
    }
}

}  // namespace
}  // namespace glyphwick::mediatypes
