/*
 * Tests the note store: decoding and encoding of image data URLs, naming and numbering of picture
 * files in a scene's assets folder, joining image links onto a note, and resolving asset paths. It
 * also runs ReadNote, AddNoteImages, SaveNote and RemoveNoteImage on a temporary workspace, where
 * each scene is a folder holding note.md and assets. Many cases check what is left on disk when a
 * step fails. The note stays untouched, pictures stored earlier in the same call remain, and no
 * file of a failed picture is left behind.
 */
#include "store/notes.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/text.h"
#include "core/base64.h"
#include "store/scene_store.h"
#include "support/file_size_limit.h"
#include "support/fixed_workspace.h"
#include "support/temp_app_root.h"
#include "support/tree_snapshot.h"

namespace glyphwick::store {
namespace {

namespace stdfs = std::filesystem;
using namespace std::string_literals;
using testing::ReadFile;
using testing::WriteFile;

// The s suffix keeps the embedded zero bytes, which a plain char literal would cut off at the
// first one.
const std::string kPng = "\x89PNG\r\n\x1A\n\x00\x00\x00\rIHDR"s + std::string(40, '\x07');
// The data URL that ReadNote returns for kPng; tests use it both as input and as the expected
// output.
const std::string kPngUrl = "data:image/png;base64," + base64::Encode(kPng);

// Members are built in declaration order, and each one is built from the member above it, so the
// order cannot change.
class Notes : public ::testing::Test {
protected:
    testing::TempAppRoot root;
    stdfs::path ws = root / "Scripts/工作区_01";
    testing::FixedWorkspace workspaces{ws};
    Store store{workspaces};

    stdfs::path scene(std::string_view name = "示例函数图") const { return ws / name; }
    // Image names in the order the document lists them, so a comparison also checks that order.
    std::vector<std::string> names(const NoteDocument& doc) const {
        std::vector<std::string> out;
        for (const auto& image : doc.images)
            out.push_back(image.name);
        return out;
    }
    // directory_iterator throws if the folder is missing, so a test that calls this also checks
    // that assets exists.
    std::vector<std::string> assetFiles(std::string_view name = "示例函数图") const {
        std::vector<std::string> out;
        for (const auto& entry : stdfs::directory_iterator(scene(name) / "assets"))
            out.push_back(entry.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }
};

// decodeDataUrl returns the decoded bytes together with an extension chosen from the media type.
// The extension is empty when the type is unknown or absent.
TEST(DataUrl, Decodes) {
    auto png = decodeDataUrl(kPngUrl);
    ASSERT_TRUE(png) << png.error().Message();
    EXPECT_EQ(png->bytes, kPng);
    EXPECT_EQ(png->extension, ".png");
    struct Case { std::string_view url, bytes, extension; };
    for (auto [url, bytes, extension] : std::initializer_list<Case>{
             {"data:image/webp;base64,QUJD", "ABC", ".webp"},
             {"data:image/gif;base64,QU\r\nJD\n", "ABC", ".gif"},     // line breaks are skipped
             {"data:image/svg+xml;charset=utf-8;base64,PHN2Zy8+", "<svg/>", ".svg"},
             {"data:application/x-no-such-type;base64,QQ==", "A", ""},
             {"data:;base64,", "", ""},
             {"data:image/png;base64,QQ==,QQ==", "", ""}}) {  // the payload starts after the first comma
        auto decoded = decodeDataUrl(url);
        // The comma sits at offset 4 of the payload and is not base64, and the error names that
        // offset.
        if (url.ends_with(",QQ==,QQ==")) {
            ASSERT_FALSE(decoded);
            EXPECT_EQ(decoded.error().Message(), "illegal base64 data at input byte 4");
            continue;
        }
        ASSERT_TRUE(decoded) << url << ": " << decoded.error().Message();
        EXPECT_EQ(decoded->bytes, bytes) << url;
        EXPECT_EQ(decoded->extension, extension) << url;
    }
}

// The URL must start with exactly lower-case data:, and a missing comma gives invalid data URL.
// base64 must be the last parameter, spelt in lower case. Base64 offsets count from the start of
// the payload: a stray character, a space, or a short final group of three is reported where its
// group breaks.
TEST(DataUrl, RefusesWithTheRightMessage) {
    struct Case { std::string_view url, message; };
    for (auto [url, message] : std::initializer_list<Case>{
             {"", "unsupported image payload"},
             {"DATA:image/png;base64,QQ==", "unsupported image payload"},
             {" data:image/png;base64,QQ==", "unsupported image payload"},
             {"https://example.invalid/a.png", "unsupported image payload"},
             {"data:image/png;base64", "invalid data URL"},
             {"data:image/png,QQ==", "only base64 image payloads are supported"},
             {"data:image/png;BASE64,QQ==", "only base64 image payloads are supported"},
             {"data:image/png;base64;x,QQ==", "only base64 image payloads are supported"},
             {"data:image/png;base64,QQ=!", "illegal base64 data at input byte 3"},
             {"data:image/png;base64,QUJD QUJD", "illegal base64 data at input byte 4"},
             {"data:image/png;base64,QUJ", "illegal base64 data at input byte 3"}}) {
        auto decoded = decodeDataUrl(url);
        ASSERT_FALSE(decoded) << url;
        EXPECT_EQ(decoded.error().Message(), message) << url;
    }
}

TEST(DataUrl, HugePayloadDecodes) {
    // The pattern varies with position, so a dropped or repeated block cannot pass. EXPECT_TRUE on
    // == keeps a mismatch from printing both 12 MiB buffers.
    std::string big(12 * 1024 * 1024, '\0');
    for (std::size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>(i * 7 + (i >> 9));
    auto decoded = decodeDataUrl("data:image/jpeg;base64," + base64::Encode(big));
    ASSERT_TRUE(decoded);
    EXPECT_TRUE(decoded->bytes == big);
}

// The media type follows the file's extension, case-insensitively, with JFIF written as jpeg. With
// an unknown or missing extension the content decides: GIF89a gives image/gif and other bytes give
// text/plain. A name that is only an extension still counts as one.
TEST(DataUrl, EncodesByExtensionThenContent) {
    struct Case { std::string_view file, content, url; };
    for (auto [file, content, url] : std::initializer_list<Case>{
             {"001-a.png", "ABC", "data:image/png;base64,QUJD"},
             {"001-a.JFIF", "ABC", "data:image/jpeg;base64,QUJD"},
             {"001-a.webp", "", "data:image/webp;base64,"},
             {"001-a.unknownext", "GIF89a", "data:image/gif;base64,R0lGODlh"},
             {"001-a", "ABC", "data:text/plain;base64,QUJD"},
             {".png", "ABC", "data:image/png;base64,QUJD"}}) {
        EXPECT_EQ(encodeDataUrl(file, content), url) << file;
    }
}

// A non-empty typeExt wins and gets a leading dot if it lacks one. Otherwise the name's own last
// extension is used, lower-cased, or .png when there is none. The base drops that last extension,
// forbidden characters and slashes. A blank base becomes untitled, and a name that is only an
// extension becomes image.
TEST(AssetNames, BaseAndExtension) {
    struct Case { std::string_view input, typeExt, base, ext; };
    for (auto [input, typeExt, base, ext] : std::initializer_list<Case>{
             {"image.png", ".png", "image", ".png"},
             {"", ".webp", "untitled", ".webp"},
             {"  \u3000", ".gif", "untitled", ".gif"},
             {".png", ".png", "image", ".png"},       // only an extension
             {"a<b>:c|d?.PNG", "", "abcd", ".png"},   // forbidden characters go
             {"<>:\"/\\|?*", "", "untitled", ".png"},
             {"photo.JPG", "", "photo", ".jpg"},      // the name's own extension, lower-cased
             {"noext", "", "noext", ".png"},
             {"a.b.c", ".gif", "a.b", ".gif"},
             {"dir/shot.TIFF", "", "dirshot", ".tiff"},
             {"x", "svg", "x", ".svg"},
             {"示意图 1.jpeg", ".jfif", "示意图 1", ".jfif"}}) {
        auto name = assetName(input, typeExt);
        EXPECT_EQ(name.base, base) << input;
        EXPECT_EQ(name.extension, ext) << input;
    }
    // The number is padded to three digits and grows past them, so 1000 keeps all four.
    EXPECT_EQ(assetFileName(1, {"image", ".png"}), "001-image.png");
    EXPECT_EQ(assetFileName(42, {"untitled", ".webp"}), "042-untitled.webp");
    EXPECT_EQ(assetFileName(1000, {"a", ".gif"}), "1000-a.gif");
}

// Each call takes the lowest number whose full file name is not already any entry, even a dangling
// link. It creates that file empty to hold it, so three calls give 2, then 5 past the link at 4,
// then 6.
TEST(AssetNames, NextFreeNumberFillsGaps) {
    testing::TempDir dir;
    WriteFile(dir / "001-image.png", "taken");
    WriteFile(dir / "003-image.png", "taken");
    stdfs::create_symlink(dir / "nowhere", dir / "004-image.png");  // a dangling link is taken too
    std::vector<std::string> chosen;
    for (int i = 0; i < 3; ++i)
        chosen.push_back(nextAssetFilename(dir.Path(), "image.png", ".png").value());
    EXPECT_EQ(chosen, (std::vector<std::string>{"002-image.png", "005-image.png", "006-image.png"}));
    EXPECT_EQ(ReadFile(dir / "002-image.png"), "");  // reserved empty until the picture is written
    EXPECT_EQ(ReadFile(dir / "001-image.png"), "taken");
    // Numbers are counted per name, so files called image do not use up numbers for untitled.webp.
    EXPECT_EQ(nextAssetFilename(dir.Path(), "", ".webp").value(), "001-untitled.webp");
    // A missing folder is an error and is not created.
    EXPECT_FALSE(nextAssetFilename(dir / "missing", "image.png", ".png"));
}

// Trailing line breaks are trimmed from the note, but trailing spaces are kept. Each link then
// follows after a blank line. A note that is empty after trimming gets the links alone.
TEST(NoteLinks, JoinAfterTheNote) {
    const std::vector<std::string> one{"![a](assets/001-a.png)"};
    const std::vector<std::string> two{"![a](assets/001-a.png)", "![b](assets/002-b.png)"};
    struct Case { std::string_view note; const std::vector<std::string>* links; std::string_view want; };
    for (auto [note, links, want] : std::initializer_list<Case>{
             {"", &one, "![a](assets/001-a.png)"},
             {"\r\n\n", &one, "![a](assets/001-a.png)"},
             {"题目", &two, "题目\n\n![a](assets/001-a.png)\n\n![b](assets/002-b.png)"},
             {"题目\r\n\r\n", &one, "题目\n\n![a](assets/001-a.png)"},
             {"题目  \n", &one, "题目  \n\n![a](assets/001-a.png)"}}) {
        EXPECT_EQ(appendNoteLinks(note, *links), want) << note;
    }
    EXPECT_EQ(imageLink("示意图", "assets/001-x.png"), "![示意图](assets/001-x.png)");
}

// Backslashes count as separators, and ., .. and repeated slashes are folded before the check. The
// result must be assets itself or lie under it, and the name assets is matched case-sensitively.
// Reducing to the scene folder counts as empty, and absolute paths are refused even when they
// point into assets.
TEST(AssetPaths, StayInsideAssets) {
    const stdfs::path dir = "/scenes/s";
    struct Case { std::string_view rel, want; };
    for (auto [rel, want] : std::initializer_list<Case>{
             {"assets/001-a.png", "/scenes/s/assets/001-a.png"},
             {"assets//001-a.png", "/scenes/s/assets/001-a.png"},
             {"./assets/./001-a.png", "/scenes/s/assets/001-a.png"},
             {"assets/sub/../001-a.png", "/scenes/s/assets/001-a.png"},
             {"assets\\001-a.png", "/scenes/s/assets/001-a.png"},
             {"assets/..foo.png", "/scenes/s/assets/..foo.png"},
             {"assets", "/scenes/s/assets"},
             {"assets/", "/scenes/s/assets"},
             {"", "asset path is empty"},
             {".", "asset path is empty"},
             {"assets/..", "asset path is empty"},
             {"assets/../note.md", "asset path must stay inside assets directory"},
             {"assets\\..\\note.md", "asset path must stay inside assets directory"},
             {"assets/../../other/main.py", "asset path must stay inside assets directory"},
             {"../s/assets/x.png", "asset path must stay inside assets directory"},
             {"/etc/passwd", "asset path must stay inside assets directory"},
             {"/scenes/s/assets/x.png", "asset path must stay inside assets directory"},
             {"C:\\Windows\\win.ini", "asset path must stay inside assets directory"},
             {"Assets/x.png", "asset path must stay inside assets directory"},
             {"assetsx/y.png", "asset path must stay inside assets directory"},
             {"main.py", "asset path must stay inside assets directory"}}) {
        auto resolved = resolveAssetPath(dir, rel);
        EXPECT_EQ(resolved ? resolved->string() : resolved.error().Message(), want) << rel;
    }
    // A NUL byte would cut the path short and name another file.
    EXPECT_EQ(resolveAssetPath(dir, "assets/001-a.png\0.txt"s).error().Message(),
              "asset path \"assets/001-a.png\\x00.txt\" is not allowed");
}

// The .py suffix is dropped to find the scene folder. A missing scene reads as an empty note, and
// the snapshot shows that nothing was created.
TEST_F(Notes, ReadingAMissingSceneCreatesNothing) {
    std::filesystem::create_directories(ws);
    auto doc = store.ReadNote("示例函数图.py");
    ASSERT_TRUE(doc) << doc.error().Message();
    EXPECT_EQ(doc->markdown, "");
    EXPECT_TRUE(doc->images.empty());
    EXPECT_EQ(testing::TreeSnapshot(ws), (std::map<std::string, std::string>{}));
}

// The empty note becomes the link alone. An alt left blank becomes the file name without its
// extension, and a given alt is trimmed of spaces. Stored pictures get mode 0644.
TEST_F(Notes, PastedPicturesAreNumberedAndLinked) {
    WriteFile(scene() / "main.py", "x = 1\n");
    auto first = store.AddNoteImages("示例函数图", {{"image.png", "", kPngUrl}});
    ASSERT_TRUE(first) << first.error().Message();
    EXPECT_EQ(ReadFile(scene() / "note.md"), "![001-image](assets/001-image.png)");
    EXPECT_EQ(ReadFile(scene() / "assets/001-image.png"), kPng);
    ASSERT_EQ(first->images.size(), 1u);
    EXPECT_EQ(first->images[0].name, "001-image.png");
    EXPECT_EQ(first->images[0].alt, "001-image");
    EXPECT_EQ(first->images[0].dataUrl, kPngUrl);
    EXPECT_EQ(first->images[0].relativePath, "assets/001-image.png");

    auto second = store.AddNoteImages("示例函数图", {{"image.png", "  坐标系  ", kPngUrl}});
    ASSERT_TRUE(second);
    EXPECT_EQ(second->markdown,
              "![001-image](assets/001-image.png)\n\n![坐标系](assets/002-image.png)");
    EXPECT_EQ(ReadFile(scene() / "note.md"), second->markdown);
    EXPECT_EQ(names(*second), (std::vector<std::string>{"001-image.png", "002-image.png"}));
    struct stat st {};
    ASSERT_EQ(::stat((scene() / "assets/002-image.png").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
}

// Numbers are counted per name: the webp gets 001 beside the old 001-image.png, and the two
// image.png pictures take 002 and then 004, past the old 003. The blank data URL uses no number.
// Links keep the order the pictures were given, while the images list is sorted.
TEST_F(Notes, SeveralPicturesInOneCallAndGapsAreFilled) {
    WriteFile(scene() / "assets/001-image.png", "old");
    WriteFile(scene() / "assets/003-image.png", "old");
    WriteFile(scene() / "note.md", "题目\r\n\r\n");
    auto doc = store.AddNoteImages("示例函数图", {{"image.png", "", kPngUrl},
                                                  {"", "", " \n"},  // skipped
                                                  {"", "", "data:image/webp;base64,UklGRg=="},
                                                  {"image.png", "第三张", kPngUrl}});
    ASSERT_TRUE(doc) << doc.error().Message();
    EXPECT_EQ(assetFiles(), (std::vector<std::string>{"001-image.png", "001-untitled.webp", "002-image.png",
                                                      "003-image.png", "004-image.png"}));
    EXPECT_EQ(doc->markdown,
              "题目\n\n![002-image](assets/002-image.png)\n\n![001-untitled](assets/001-untitled.webp)\n\n"
              "![第三张](assets/004-image.png)");
    // Sorted by file name, byte by byte.
    EXPECT_EQ(names(*doc), assetFiles());
    // Files already present keep their content.
    EXPECT_EQ(ReadFile(scene() / "assets/001-image.png"), "old");
}

// Empty or whitespace-only data URLs are skipped, full-width space included. With nothing added,
// the note keeps its trailing newline instead of being trimmed as appendNoteLinks would.
TEST_F(Notes, BlankInputsLeaveTheNoteAlone) {
    WriteFile(scene() / "note.md", "保留\n");
    auto doc = store.AddNoteImages("示例函数图", {{"a.png", "", ""}, {"b.png", "x", "\u3000\t"}});
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->markdown, "保留\n");
    EXPECT_TRUE(doc->images.empty());
    EXPECT_EQ(ReadFile(scene() / "note.md"), "保留\n");
}

TEST_F(Notes, AFailingPictureStopsBeforeTheNoteIsTouched) {
    WriteFile(scene() / "note.md", "题目");
    struct Case { std::string_view url, message; };
    for (auto [url, message] : std::initializer_list<Case>{
             {"image/png;base64,QQ==", "unsupported image payload"},
             {"data:image/png;base64", "invalid data URL"},
             {"data:image/png,QQ==", "only base64 image payloads are supported"},
             {"data:image/png;base64,@@@@", "illegal base64 data at input byte 0"}}) {
        auto doc = store.AddNoteImages("示例函数图", {{"good.png", "", kPngUrl}, {"bad.png", "", std::string(url)}});
        ASSERT_FALSE(doc) << url;
        EXPECT_EQ(doc.error().Message(), message);
    }
    EXPECT_EQ(ReadFile(scene() / "note.md"), "题目");
    // The pictures stored before the fault stay; no partial file of the faulty one is left.
    EXPECT_EQ(assetFiles(),
              (std::vector<std::string>{"001-good.png", "002-good.png", "003-good.png", "004-good.png"}));
}

// The limit counts the decoded bytes. A picture over it fails like one that does not decode: pictures
// stored before it in the same call stay, the note gets no link, and nothing of it is written.
TEST_F(Notes, APictureLargerThanANoteTakesIsRefused) {
    WriteFile(scene() / "note.md", "题目");
    const std::string over(kMaxPictureBytes + 1, '\x07');
    const std::string overUrl = "data:image/png;base64," + base64::Encode(over);
    struct Case { std::string name, message; };
    // The message names the picture only when its name is not blank.
    for (const auto& c : std::initializer_list<Case>{{"big.png", "图片 \"big.png\" 超过 32 MiB，未添加"},
                                                     {" ", "图片超过 32 MiB，未添加"}}) {
        auto doc = store.AddNoteImages("示例函数图", {{"good.png", "", kPngUrl}, {c.name, "", overUrl}});
        ASSERT_FALSE(doc) << c.name;
        EXPECT_EQ(doc.error().Message(), c.message);
    }
    EXPECT_EQ(ReadFile(scene() / "note.md"), "题目");
    // Each of the two calls stored good.png first, and neither left a file for the picture that
    // was too large.
    EXPECT_EQ(assetFiles(), (std::vector<std::string>{"001-good.png", "002-good.png"}));

    // One at the limit is a picture like any other.
    const std::string atLimit(kMaxPictureBytes, '\x07');
    // big.png was never stored before, so it takes number 001.
    auto doc = store.AddNoteImages("示例函数图", {{"big.png", "", "data:image/png;base64," + base64::Encode(atLimit)}});
    ASSERT_TRUE(doc) << doc.error().Message();
    EXPECT_EQ(stdfs::file_size(scene() / "assets/001-big.png"), kMaxPictureBytes);
    EXPECT_EQ(doc->markdown, "题目\n\n![001-big](assets/001-big.png)");
}

// value() gives the name of a regular file directly in assets that is larger than
// kMaxPictureBytes, or nullopt. Missing folders are no error, and symbolic links and subfolders
// are skipped. With b.png and c.png both too large, b.png is named although c.png was made first.
TEST(Pictures, OversizedPictureLooksOnlyAtRegularFilesDirectlyInAssets) {
    testing::TempDir dir;
    const auto big = [](const stdfs::path& path, std::uintmax_t size) {
        // resize_file grows the empty file to the wanted size without writing the bytes.
        WriteFile(path, "");
        stdfs::resize_file(path, size);
    };
    EXPECT_EQ(OversizedPicture(dir / "none").value(), std::nullopt) << "no scene folder";
    WriteFile(dir / "s/main.py", "x");
    EXPECT_EQ(OversizedPicture(dir / "s").value(), std::nullopt) << "no assets folder";
    big(dir / "s/assets/a.png", kMaxPictureBytes);
    big(dir / "s/assets/sub/deep.png", kMaxPictureBytes + 1);  // subfolders hold no pictures of the note
    big(dir / "s/data.bin", kMaxPictureBytes + 1);             // nor does the scene folder itself
    big(dir / "outside.png", kMaxPictureBytes + 1);
    stdfs::create_symlink(dir / "outside.png", dir / "s/assets/link.png");
    EXPECT_EQ(OversizedPicture(dir / "s").value(), std::nullopt);
    big(dir / "s/assets/c.png", kMaxPictureBytes + 1);
    big(dir / "s/assets/b.png", kMaxPictureBytes + 1);
    EXPECT_EQ(OversizedPicture(dir / "s").value(), "b.png");
}

// A NUL byte in the picture's name would store the picture under a shorter name than its link says.
TEST_F(Notes, PictureNameWithNulIsRefused) {
    WriteFile(scene() / "note.md", "题目");
    // The s suffix keeps each NUL inside the name; a NUL in the base and one in the extension are
    // both refused. The media type is unknown, so the name alone would decide the extension.
    for (const auto& name : {"a\0b.png"s, "a.p\0ng"s}) {
        auto doc = store.AddNoteImages("示例函数图", {{name, "", "data:application/x-none;base64,QQ=="}});
        ASSERT_FALSE(doc);
        EXPECT_EQ(doc.error().Message(), "picture name " + text::Quote(name) + " is not allowed");
    }
    EXPECT_TRUE(assetFiles().empty());
    EXPECT_EQ(ReadFile(scene() / "note.md"), "题目");
}

TEST_F(Notes, APictureThatCannotBeWrittenLeavesNothingBehind) {
    WriteFile(scene() / "note.md", "题目");
    std::string big(64 * 1024, 'x');
    {
        // While limit is in scope, the 64 KiB picture cannot be written in full. The failed file
        // and its reserved name are both removed.
        testing::FileSizeLimit limit(16 * 1024);
        auto doc = store.AddNoteImages("示例函数图", {{"big.png", "", "data:image/png;base64," + base64::Encode(big)}});
        ASSERT_FALSE(doc);
        EXPECT_NE(doc.error().Message().find("too large"), std::string::npos) << doc.error().Message();
    }
    EXPECT_TRUE(assetFiles().empty());
    EXPECT_EQ(ReadFile(scene() / "note.md"), "题目");
}

// A folder named note.md makes the note unreadable. The failure comes before any picture is
// stored, and the error names note.md.
TEST_F(Notes, UnreadableNoteStopsBeforeAnythingIsWritten) {
    stdfs::create_directories(scene() / "note.md");
    auto doc = store.AddNoteImages("示例函数图", {{"image.png", "", kPngUrl}});
    ASSERT_FALSE(doc);
    EXPECT_NE(doc.error().Message().find("note.md"), std::string::npos) << doc.error().Message();
    EXPECT_TRUE(assetFiles().empty());
    EXPECT_FALSE(store.ReadNote("示例函数图"));
}

TEST_F(Notes, ReadReturnsEveryRegularFileByName) {
    WriteFile(scene() / "note.md", "笔记\n");
    WriteFile(scene() / "assets/002-a.png", "\x89PNG\r\n\x1A\n");
    WriteFile(scene() / "assets/001-z.jfif", "\xFF\xD8\xFF");
    WriteFile(scene() / "assets/010-B", "GIF87a");
    WriteFile(scene() / "assets/Z-notes.txt", "plain");
    WriteFile(scene() / "assets/sub/001-inner.png", "ignored");
    WriteFile(root / "secret.txt", "outside");
    stdfs::create_symlink(root / "secret.txt", scene() / "assets/003-link.png");
    ASSERT_EQ(::mkfifo((scene() / "assets/004-pipe.png").c_str(), 0644), 0);

    auto doc = store.ReadNote("示例函数图");
    ASSERT_TRUE(doc) << doc.error().Message();
    EXPECT_EQ(doc->markdown, "笔记\n");
    EXPECT_EQ(names(*doc), (std::vector<std::string>{"001-z.jfif", "002-a.png", "010-B", "Z-notes.txt"}));
    // Files are read one after another into one buffer; a shorter one must not carry a longer one's tail.
    std::vector<std::string> urls;
    // alt is the name without its last extension. The media type follows the extension as
    // encodeDataUrl does, so the file with no extension is read as image/gif from its content.
    for (const auto& image : doc->images)
        urls.push_back(image.alt + " " + image.dataUrl);
    EXPECT_EQ(urls, (std::vector<std::string>{
                        "001-z data:image/jpeg;base64," + base64::Encode("\xFF\xD8\xFF"),
                        "002-a data:image/png;base64," + base64::Encode("\x89PNG\r\n\x1A\n"),
                        "010-B data:image/gif;base64," + base64::Encode("GIF87a"),
                        "Z-notes data:text/plain;base64," + base64::Encode("plain")}));
}

// The page's list sync reads the note every two seconds: an unchanged picture is not read again
// (content changed behind an unchanged size and time goes unseen), a changed time is noticed.
TEST_F(Notes, UnchangedPicturesAreNotReadAgain) {
    const auto picture = scene() / "assets/001-图.png";
    // A fixed time an hour back is set again after each write, so only the test decides when the
    // time changes.
    const auto savedAt = stdfs::file_time_type::clock::now() - std::chrono::hours(1);
    WriteFile(picture, kPng);
    stdfs::last_write_time(picture, savedAt);
    ASSERT_EQ(store.ReadNote("示例函数图").value().images.at(0).dataUrl, kPngUrl);

    std::string changed = kPng;
    // Same size, with only the last byte changed.
    changed.back() = '\x08';
    WriteFile(picture, changed);
    stdfs::last_write_time(picture, savedAt);
    // Still the earlier URL, because size and time both match the first read.
    EXPECT_EQ(store.ReadNote("示例函数图").value().images.at(0).dataUrl, kPngUrl);

    // A shift of one nanosecond is enough to make the picture be read again.
    stdfs::last_write_time(picture, savedAt + std::chrono::nanoseconds(1));
    EXPECT_EQ(store.ReadNote("示例函数图").value().images.at(0).dataUrl,
              "data:image/png;base64," + base64::Encode(changed));
}

// The scene name is trimmed of spaces and of .py. The markdown is written byte for byte, CR
// included, assets is created beside it, and an empty note is allowed. Saved notes get mode 0644.
TEST_F(Notes, SaveWritesTheNoteAsGiven) {
    std::string markdown = "# 题目\r\n$y = x^2$\n\n![a](assets/001-a.png)";
    ASSERT_TRUE(store.SaveNote(" 示例函数图.py ", markdown));
    EXPECT_EQ(ReadFile(scene() / "note.md"), markdown);
    EXPECT_TRUE(stdfs::is_directory(scene() / "assets"));
    ASSERT_TRUE(store.SaveNote("示例函数图", ""));
    EXPECT_EQ(ReadFile(scene() / "note.md"), "");
    struct stat st {};
    ASSERT_EQ(::stat((scene() / "note.md").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
}

// The old note is still whole after the failed write, so note.md is not overwritten in place.
TEST_F(Notes, FailedSaveKeepsTheOldNote) {
    ASSERT_TRUE(store.SaveNote("示例函数图", "珍贵的笔记"));
    {
        testing::FileSizeLimit limit(1024);
        auto saved = store.SaveNote("示例函数图", std::string(8192, 'x'));
        ASSERT_FALSE(saved);
    }
    EXPECT_EQ(ReadFile(scene() / "note.md"), "珍贵的笔记");
    EXPECT_EQ(testing::TreeSnapshot(scene()).size(), 2u);  // note.md and assets, no temporary file
}

// RemoveNoteImage returns the note read again after the deletion, with its markdown unchanged.
TEST_F(Notes, RemoveDeletesOnlyInsideAssets) {
    WriteFile(scene() / "note.md", "![a](assets/001-a.png)");
    WriteFile(scene() / "main.py", "x = 1\n");
    WriteFile(scene() / "assets/001-a.png", "A");
    WriteFile(scene() / "assets/002-b.png", "B");

    auto doc = store.RemoveNoteImage("示例函数图", "assets/001-a.png");
    ASSERT_TRUE(doc) << doc.error().Message();
    EXPECT_EQ(names(*doc), std::vector<std::string>{"002-b.png"});
    EXPECT_EQ(doc->markdown, "![a](assets/001-a.png)");  // the page edits the links

    EXPECT_EQ(names(store.RemoveNoteImage("示例函数图", "assets/001-a.png").value()),
              std::vector<std::string>{"002-b.png"});  // already gone counts as removed

    // The snapshot is taken before the refused calls and compared after them, showing that none of
    // them changed anything in the workspace.
    auto before = testing::TreeSnapshot(ws);
    for (std::string_view rel : {"assets/../note.md", "assets/../main.py", "../示例函数图/note.md", "/etc/hostname",
                                 "assets\\..\\note.md"}) {
        auto refused = store.RemoveNoteImage("示例函数图", rel);
        ASSERT_FALSE(refused) << rel;
        EXPECT_EQ(refused.error().Message(), "asset path must stay inside assets directory");
    }
    EXPECT_EQ(store.RemoveNoteImage("示例函数图", "").error().Message(), "asset path is empty");
    // assets itself resolves, but cannot be removed while it still holds a file.
    EXPECT_FALSE(store.RemoveNoteImage("示例函数图", "assets"));  // not empty
    EXPECT_EQ(testing::TreeSnapshot(ws), before);

    ASSERT_TRUE(store.RemoveNoteImage("示例函数图", "assets/002-b.png"));
    // Once it is empty, assets itself can be removed.
    EXPECT_TRUE(store.RemoveNoteImage("示例函数图", "assets").value().images.empty());
    EXPECT_FALSE(stdfs::exists(scene() / "assets"));  // the read that answers creates nothing
}

// Dot names, and ..py, which becomes .. once .py is dropped, are refused by every method. No
// assets folder appears in the workspace or in its parent.
TEST_F(Notes, SceneNameRulesApply) {
    for (std::string_view bad : {".", "..", "..py"}) {
        EXPECT_FALSE(store.ReadNote(bad)) << bad;
        EXPECT_FALSE(store.SaveNote(bad, "x")) << bad;
        EXPECT_FALSE(store.AddNoteImages(bad, {{"a.png", "", kPngUrl}})) << bad;
        EXPECT_FALSE(store.RemoveNoteImage(bad, "assets/a.png")) << bad;
    }
    EXPECT_FALSE(stdfs::exists(root / "Scripts/assets"));
    EXPECT_FALSE(stdfs::exists(root / "Scripts/工作区_01/assets"));
}

}  // namespace
}  // namespace glyphwick::store
