/*
 * Tests scene packages (.gwk) and workspace packages (.gwkw) through Transfers, which the fixture
 * builds over a workspace manager and a script store inside a temporary app root. Exports are
 * checked by reading the central directory byte for byte. Imports are checked by comparing
 * snapshots of the Scripts tree before and after. Every import, whether accepted or refused, must
 * leave the .tmp folder empty. Hostile archives are built with MakeZip and, where needed, altered
 * afterwards with PatchBytes. The last tests cover entry-name cleaning, mode masking, picture
 * limits and the hold that a workspace import reservation keeps on the manager.
 */
#include "packages/packages.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <thread>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "packages/unpack.h"
#include "support/file_mode.h"
#include "support/file_size_limit.h"
#include "support/temp_app_root.h"
#include "support/tree_snapshot.h"
#include "test_zip.h"
#include "workspaces/workspace_manager.h"

namespace glyphwick::packages {

namespace stdfs = std::filesystem;
using ::testing::HasSubstr;
using testing::MakeZip;
using testing::TreeSnapshot;
using testing::ZipEntry;
using Names = std::vector<std::string>;

namespace {

// The fixture gives each test a fresh app root, and SetUp makes the manager ready before the test
// body runs.
class Packages : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(manager_.EnsureReady()); }

    // This is the default workspace folder. makeScene writes here, and imported scene packages
    // land here.
    stdfs::path ws() const { return root_ / "Scripts/工作区_01"; }
    stdfs::path scripts() const { return root_ / "Scripts"; }
    // What is left in the temporary folder: must be nothing after every import.
    Names leftovers() const {
        Names out;
        // directory_iterator throws if .tmp does not exist, so this relies on the manager having
        // created it.
        for (const auto& e : stdfs::directory_iterator(root_ / ".tmp"))
            out.push_back(e.path().filename().string());
        return out;
    }
    // The scene has a UTF-8 name with a space, a picture the note refers to, nested folders, a
    // dot-file, an empty folder and mode 0755 on the picture. This lets one round trip cover every
    // kind of entry an export writes.
    void makeScene(const std::string& name) const {
        testing::WriteFile(ws() / name / "main.py", "import matplotlib\n");
        testing::WriteFile(ws() / name / "note.md", "笔记 ![图](assets/图 1.png)\n");
        // The explicit length of 10 keeps the embedded NUL, which the const char* constructor
        // would stop at.
        testing::WriteFile(ws() / name / "assets/图 1.png", std::string("\x89PNG\r\n\x1a\n\0\xff", 10));
        testing::WriteFile(ws() / name / "design_cards/card-001/meta.json", "{}");
        testing::WriteFile(ws() / name / ".ai-code-versions.json", "[]");
        stdfs::create_directories(ws() / name / "empty");
        ::chmod((ws() / name / "assets/图 1.png").c_str(), 0755);
    }

    // Declaration order is construction order. root_ must exist before manager_, the store is
    // built over the manager, and Transfers is built over both.
    testing::TempAppRoot root_;
    workspaces::Manager manager_;
    store::Store store_{manager_};
    Transfers packages_{manager_, store_};
};

// Returns the names in central-directory order, which is the order the export wrote them.
Names entryNames(const stdfs::path& archive) {
    Names out;
    for (const auto& e : testing::CentralDirectory(archive))
        out.push_back(e.name);
    return out;
}

}  // namespace

TEST_F(Packages, SceneRoundTripWithChineseNames) {
    makeScene("三角形 面积");
    ASSERT_TRUE(store_.ListScripts());
    const auto out = root_ / "出口/三角形 面积.gwk";
    ASSERT_TRUE(packages_.ExportScenePackage("三角形 面积", out));

    const auto raw = testing::CentralDirectory(out);
    // The expected list is in byte order of the names: '.' sorts before letters, and each folder
    // has its own entry with a trailing slash, placed before its contents. The empty folder also
    // gets an entry.
    EXPECT_EQ(entryNames(out), (Names{"三角形 面积/.ai-code-versions.json", "三角形 面积/assets/",
                                      "三角形 面积/assets/图 1.png", "三角形 面积/design_cards/",
                                      "三角形 面积/design_cards/card-001/", "三角形 面积/design_cards/card-001/meta.json",
                                      "三角形 面积/empty/", "三角形 面积/main.py", "三角形 面积/note.md"}));
    for (const auto& e : raw) {
        // Bit 11 of the general-purpose flags marks a UTF-8 name. Every entry sits under a Chinese
        // folder name, so each one must carry the bit.
        EXPECT_EQ(e.flags & 0x800, 0x800) << e.name << ": non-ASCII names carry the UTF-8 flag";
        EXPECT_EQ(e.madeBy, ZIP_OPSYS_UNIX) << e.name;
        // With made-by set to UNIX, the upper 16 bits of the external attributes hold st_mode.
        const mode_t mode = e.external >> 16;
        if (e.name.ends_with('/')) {
            EXPECT_TRUE(S_ISDIR(mode)) << e.name;
            // 0x10 in the low byte is the MS-DOS directory attribute, expected alongside the Unix
            // directory mode.
            EXPECT_EQ(e.external & 0x10, 0x10u) << e.name;
        } else {
            // Only files carry data, so the compression method is checked for files only.
            EXPECT_EQ(e.method, ZIP_CM_DEFLATE) << e.name;
            EXPECT_TRUE(S_ISREG(mode)) << e.name;
        }
    }
    // raw[2] is "assets/图 1.png" in the order above. The 0755 that makeScene set reaches the
    // archive unchanged.
    EXPECT_EQ(raw[2].external >> 16, static_cast<std::uint32_t>(S_IFREG | 0755));

    // Modification times travel (DOS time: two-second steps).
    int err = 0;
    // The archive is opened read-only, and zip_discard below closes it without writing anything.
    zip_t* za = zip_open(out.c_str(), ZIP_RDONLY, &err);
    ASSERT_NE(za, nullptr);
    zip_stat_t st;
    ASSERT_EQ(zip_stat(za, "三角形 面积/main.py", 0, &st), 0);
    struct stat onDisk {};
    ASSERT_EQ(::stat((ws() / "三角形 面积/main.py").c_str(), &onDisk), 0);
    EXPECT_LE(std::llabs(static_cast<long long>(st.mtime) - static_cast<long long>(onDisk.st_mtime)), 2);
    zip_discard(za);

    // The original scene still holds the package's folder name, so the import has to choose a free
    // name.
    auto name = packages_.ImportScenePackage(out);
    ASSERT_TRUE(name) << name.error().Message();
    // The chosen name is the folder name followed by " 副本2".
    EXPECT_EQ(*name, "三角形 面积 副本2");
    EXPECT_EQ(TreeSnapshot(ws() / "三角形 面积 副本2"), TreeSnapshot(ws() / "三角形 面积"));
    // The mode is checked on its own here. 0755 is one of the modes that masking leaves unchanged
    // (see ArchiveModesAreMasked).
    EXPECT_EQ(testing::FileMode(ws() / "三角形 面积 副本2/assets/图 1.png"), 0755u);
    // The copy also shows up in the store's list, not just on disk.
    EXPECT_EQ(store_.ListScripts().value(), (Names{"三角形 面积", "三角形 面积 副本2"}));
    EXPECT_EQ(leftovers(), Names{});
    // Nothing of the staging is left beside the scenes.
    Names inWorkspace;
    for (const auto& e : stdfs::directory_iterator(ws()))
        inWorkspace.push_back(e.path().filename().string());
    std::sort(inWorkspace.begin(), inWorkspace.end());
    // The sorted listing must hold only the store's index file and the two scenes. Any staging
    // folder or partial copy would appear here.
    EXPECT_EQ(inWorkspace, (Names{".glyphwick-scenes.json", "三角形 面积", "三角形 面积 副本2"}));
}

// A main.py at the archive root has no folder to name the scene, so the file stem of the package
// is used. The upper-case extension is accepted.
TEST_F(Packages, MainAtTheRootNamesTheSceneAfterThePackage) {
    const auto pkg = root_ / "抛物线.GWK";
    // A directory entry with no files in it still creates the folder.
    MakeZip(pkg, {{.name = "main.py", .data = "x = 1\n"}, {.name = "assets/", .directory = true}});
    EXPECT_EQ(packages_.ImportScenePackage(pkg).value(), "抛物线");
    EXPECT_EQ(testing::ReadFile(ws() / "抛物线/main.py"), "x = 1\n");
    EXPECT_TRUE(stdfs::is_directory(ws() / "抛物线/assets"));
}

TEST_F(Packages, FirstTopLevelFolderWithMainInByteOrder) {
    const auto pkg = root_ / "p.gwk";
    MakeZip(pkg, {{.name = "b/main.py", .data = "b"}, {.name = "a/note.md", .data = "no script"},
                  {.name = "c/main.py", .data = "c"}});
    // Only one scene comes from a package: b is taken, and c is left out even though it also has a
    // main.py.
    EXPECT_EQ(packages_.ImportScenePackage(pkg).value(), "b");
    EXPECT_FALSE(stdfs::exists(ws() / "c"));
}

TEST_F(Packages, ArchiveLinksArriveAsPlainFiles) {
    const auto pkg = root_ / "p.gwk";
    // unixMode marks this entry as a symbolic link whose data is a path outside the scene.
    MakeZip(pkg, {{.name = "s/main.py", .data = "x"}, {.name = "s/link", .data = "/etc/passwd", .unixMode = S_IFLNK | 0777}});
    ASSERT_TRUE(packages_.ImportScenePackage(pkg));
    // The link arrives as a regular file holding the target text. Its mode becomes 0644 rather
    // than the archived 0777.
    EXPECT_FALSE(stdfs::is_symlink(ws() / "s/link"));
    EXPECT_EQ(testing::ReadFile(ws() / "s/link"), "/etc/passwd");
    EXPECT_EQ(testing::FileMode(ws() / "s/link"), 0644u);
}

// Each hostile package is refused with its message, changes no workspace and leaves no temporary folder.
TEST_F(Packages, HostileScenePackagesAreRefused) {
    makeScene("原有");
    ASSERT_TRUE(store_.ListScripts());
    // These limits are low enough to trip: more than 8 entries, or more than 1 MiB unpacked.
    packages_.SetLimits({.maxEntries = 8, .maxBytes = 1 << 20});
    // 2 MiB of zeros deflate to very little but state an unpacked size of twice the limit.
    const std::string zeros(2 << 20, '\0');
    struct Case {
        const char* what;
        std::vector<ZipEntry> entries;
        std::string message;
        // A patch runs on the finished archive. PatchBytes changes every occurrence, so a name
        // changes in the local header and the central directory alike. The new bytes must have the
        // same length as the old.
        std::function<void(const stdfs::path&)> patch = nullptr;
    };
    // Each message is matched as a substring of the refusal.
    const std::vector<Case> cases = {
        {"climbs out", {{.name = "s/main.py"}, {.name = "../evil.txt"}}, "archive contains invalid path"},
        {"climbs out inside", {{.name = "s/main.py"}, {.name = "s/../../evil.txt"}}, "archive contains invalid path"},
        {"absolute", {{.name = "s/main.py"}, {.name = "/tmp/evil.txt"}}, "archive contains invalid path"},
        {"drive letter", {{.name = "s/main.py"}, {.name = "C:/evil.txt"}}, "archive contains invalid path"},
        {"backslashes", {{.name = "s/main.py"}, {.name = "s\\..\\..\\x"}}, "archive contains invalid path"},
        {"NUL in a name", {{.name = "s/main.py"}, {.name = "s/aXb"}}, "archive contains invalid path",
         [](const stdfs::path& p) { testing::PatchBytes(p, "s/aXb", std::string("s/a\0b", 5)); }},
        // libzip's consistency checks refuse the same name twice when opening.
        {"duplicate names", {{.name = "s/main.py", .data = "1"}, {.name = "s/mainXpy", .data = "2"}},
         "File already exists",
         [](const stdfs::path& p) { testing::PatchBytes(p, "s/mainXpy", "s/main.py"); }},
        {"same name once cleaned", {{.name = "s/main.py"}, {.name = "s/./main.py"}}, "archive contains duplicate entry \"s/main.py\""},
        {"file where a folder must be", {{.name = "s/main.py"}, {.name = "s/a", .data = "f"}, {.name = "s/a/b"}},
         "archive contains duplicate entry \"s/a\""},
        {"a file named like a folder before it", {{.name = "s/main.py"}, {.name = "s/a/b"}, {.name = "s/a", .data = "f"}},
         "archive contains duplicate entry \"s/a\""},
        {"too many entries", {{.name = "s/main.py"}, {.name = "s/1"}, {.name = "s/2"}, {.name = "s/3"}, {.name = "s/4"},
                               {.name = "s/5"}, {.name = "s/6"}, {.name = "s/7"}, {.name = "s/8"}},
         "包内条目超过 8 个，已拒绝导入"},
        {"bomb by stated size", {{.name = "s/main.py"}, {.name = "s/zeros", .data = zeros}},
         "包解压后超过 1 MiB，可能是压缩炸弹，已拒绝导入"},
        {"not a zip", {}, "Not a zip archive",
         [](const stdfs::path& p) { testing::WriteFile(p, "this is no archive at all, not even close to one"); }},
        {"bad checksum", {{.name = "s/main.py", .data = "print('hello')", .stored = true}}, "CRC error",
         [](const stdfs::path& p) { testing::PatchBytes(p, "hello", "jello"); }},
        {"no main.py", {{.name = "s/note.md", .data = "n"}}, "未在 .gwk 包中找到 main.py"},
    };
    // The snapshot is taken once, before any case, so no refused case may change Scripts.
    const auto before = TreeSnapshot(scripts());
    for (const auto& c : cases) {
        const auto pkg = root_ / "hostile.gwk";
        stdfs::remove(pkg);
        // The "not a zip" case has no entries, so MakeZip is skipped and its patch writes the
        // whole file.
        if (!c.entries.empty())
            MakeZip(pkg, c.entries);
        if (c.patch)
            c.patch(pkg);
        auto imported = packages_.ImportScenePackage(pkg);
        // ASSERT stops the loop at the first case that is imported. The streamed *imported is
        // evaluated only then, when it holds a value.
        ASSERT_FALSE(imported) << c.what << " was imported as " << *imported;
        EXPECT_THAT(imported.error().Message(), HasSubstr(c.message)) << c.what;
        EXPECT_EQ(TreeSnapshot(scripts()), before) << c.what;
        EXPECT_EQ(leftovers(), Names{}) << c.what;
    }
}

TEST_F(Packages, BombWithLyingSizesIsStoppedByTheBytesRead) {
    packages_.SetLimits({.maxBytes = 1 << 20});
    const auto pkg = root_ / "bomb.gwk";
    // Three entries of 512 KiB each, every one honest alone; stated sizes then rewritten to 1 byte.
    const std::string half(512 << 10, 'z');
    // Three entries of 512 KiB total 1.5 MiB against a 1 MiB limit, though each one is below the
    // limit on its own.
    MakeZip(pkg, {{.name = "s/main.py", .data = half}, {.name = "s/b", .data = half}, {.name = "s/c", .data = half}});
    const auto before = TreeSnapshot(scripts());
    auto lied = testing::ReadFile(pkg);
    // honest is 512 KiB as a 4-byte little-endian field, the way zip stores sizes. 0x80000 gives
    // the bytes 00 00 08 00, and small becomes 01 00 00 00.
    std::string honest(4, '\0'), small(4, '\0');
    const std::uint32_t size = 512 << 10;
    for (int i = 0; i < 4; ++i)
        honest[i] = static_cast<char>((size >> (8 * i)) & 0xff);
    small[0] = 1;
    // Every occurrence of the four bytes is replaced, including each entry's stated unpacked size
    // in both headers. A check that trusted those fields would see 3 bytes in total; only counting
    // the inflated bytes reaches 1.5 MiB.
    testing::PatchBytes(pkg, honest, small);
    auto imported = packages_.ImportScenePackage(pkg);
    ASSERT_FALSE(imported);
    EXPECT_EQ(imported.error().Message(), "包解压后超过 1 MiB，可能是压缩炸弹，已拒绝导入");
    EXPECT_EQ(TreeSnapshot(scripts()), before);
    EXPECT_EQ(leftovers(), Names{});
}

TEST_F(Packages, ExportLeavesOutLinksAndPipesAndItsOwnOutput) {
    makeScene("s");
    // This test adds a file link, a directory link and a named pipe next to the regular scene
    // files.
    stdfs::create_symlink("/etc/passwd", ws() / "s/link");
    stdfs::create_directory_symlink("/etc", ws() / "s/dirlink");
    ASSERT_EQ(::mkfifo((ws() / "s/pipe").c_str(), 0644), 0);
    // The output path lies inside the scene being exported, where an older package already sits.
    const auto out = ws() / "s/s.gwk";
    testing::WriteFile(out, "an older package");
    ASSERT_TRUE(packages_.ExportScenePackage("s", out));
    const auto names = entryNames(out);
    // "s/dirlink/" would appear if the directory link had been followed as a folder.
    for (const auto& unwanted : {"s/link", "s/dirlink", "s/dirlink/", "s/pipe", "s/s.gwk"})
        EXPECT_THAT(names, ::testing::Not(::testing::Contains(unwanted)));
    EXPECT_THAT(names, ::testing::Contains("s/main.py"));
    // Again, with the package itself in the scene: it is not packed into itself.
    ASSERT_TRUE(packages_.ExportScenePackage("s", out));
    EXPECT_THAT(entryNames(out), ::testing::Not(::testing::Contains("s/s.gwk")));
}

TEST_F(Packages, ASceneFolderThatIsALinkIsNotFollowed) {
    testing::WriteFile(root_ / "elsewhere/main.py", "x");
    // The scene folder itself is a symlink to a real scene elsewhere. Export refuses it and writes
    // no output.
    stdfs::create_directory_symlink(root_ / "elsewhere", ws() / "链接");
    auto exported = packages_.ExportScenePackage("链接", root_ / "x.gwk");
    ASSERT_FALSE(exported);
    EXPECT_THAT(exported.error().Message(), HasSubstr("is not a directory"));
    EXPECT_FALSE(stdfs::exists(root_ / "x.gwk"));
}

TEST_F(Packages, FailedExportLeavesNoPartialPackage) {
    makeScene("s");
    // Bytes that do not compress, so the package outgrows the limit.
    std::string noise(256 << 10, '\0');
    // The xorshift steps (13, 17, 5) over 32 bits give bytes deflate finds no pattern in. The 256
    // KiB file therefore stays near that size in the archive.
    std::uint32_t x = 2463534242u;
    for (auto& c : noise) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        c = static_cast<char>(x);
    }
    testing::WriteFile(ws() / "s/assets/big.bin", noise);
    const auto dir = root_ / "out";
    stdfs::create_directories(dir);
    testing::WriteFile(dir / "old.gwk", "keep");
    {
        // While limit is in scope, files may not grow past 64 KiB, well below the noise, so both
        // exports fail while writing.
        testing::FileSizeLimit limit(64 << 10);
        auto exported = packages_.ExportScenePackage("s", dir / "s.gwk");
        ASSERT_FALSE(exported);
        // The second export fails onto an existing package, which must survive with its old
        // content.
        exported = packages_.ExportScenePackage("s", dir / "old.gwk");
        ASSERT_FALSE(exported);
    }
    // Only old.gwk remains, still holding "keep": there is no s.gwk and no partial or temporary
    // file in the folder.
    EXPECT_EQ(TreeSnapshot(dir), (std::map<std::string, std::string>{{"old.gwk", "file:keep"}}));
}

TEST_F(Packages, ExportOfAMissingSceneFails) {
    auto exported = packages_.ExportScenePackage("没有", root_ / "x.gwk");
    ASSERT_FALSE(exported);
    // A missing scene is reported as a not-exist error, which lets callers tell it apart from
    // other failures.
    EXPECT_TRUE(exported.error().IsNotExist()) << exported.error().Message();
    EXPECT_FALSE(stdfs::exists(root_ / "x.gwk"));
}

TEST_F(Packages, WorkspaceRoundTrip) {
    makeScene("圆");
    ASSERT_TRUE(store_.ListScripts());
    // A second workspace with one scene. Switching back leaves 工作区_01 as the current workspace.
    ASSERT_TRUE(manager_.Create("几何 二"));
    testing::WriteFile(scripts() / "几何 二/三角/main.py", "t");
    ASSERT_TRUE(manager_.Switch("工作区_01"));
    const auto out = root_ / "ws.gwkw";
    // The list holds a duplicate, a name with a leading space and an empty name. The manifest
    // below keeps just two names, in first-seen order.
    ASSERT_TRUE(packages_.ExportWorkspacePackage({"几何 二", "工作区_01", " 工作区_01", "", "工作区_01"}, out));

    const auto names = entryNames(out);
    ASSERT_GE(names.size(), 4u);
    // manifest.json comes first, followed by the workspace folders under "workspaces/", each
    // folder before its contents.
    EXPECT_EQ(names[0], "manifest.json");
    EXPECT_EQ(names[1], "workspaces/几何 二/");
    EXPECT_EQ(names[2], "workspaces/几何 二/三角/");
    EXPECT_EQ(names[3], "workspaces/几何 二/三角/main.py");
    EXPECT_EQ(names[4], "workspaces/工作区_01/");
    // The manifest is deflated like the other entries.
    EXPECT_EQ(testing::CentralDirectory(out)[0].method, ZIP_CM_DEFLATE);
    int err = 0;
    zip_t* za = zip_open(out.c_str(), ZIP_RDONLY, &err);
    ASSERT_NE(za, nullptr);
    zip_file_t* f = zip_fopen(za, "manifest.json", 0);
    char buffer[512] = {};
    const auto n = zip_fread(f, buffer, sizeof buffer);
    zip_fclose(f);
    zip_discard(za);
    // The exact manifest text: a format version, the package kind and the workspace names,
    // indented by two spaces.
    EXPECT_EQ(std::string(buffer, n),
              "{\n  \"formatVersion\": 1,\n  \"kind\": \"glyphwick-workspace-package\",\n  \"workspaces\": [\n"
              "    \"几何 二\",\n    \"工作区_01\"\n  ]\n}");

    auto created = packages_.ImportWorkspacePackage(out);
    ASSERT_TRUE(created) << created.error().Message();
    // Both names are taken, so each workspace arrives as a copy with " 副本2". The result lists them
    // in manifest order.
    EXPECT_EQ(*created, (Names{"几何 二 副本2", "工作区_01 副本2"}));
    // ws() is 工作区_01, so its copy must match it tree for tree.
    EXPECT_EQ(TreeSnapshot(scripts() / "工作区_01 副本2"), TreeSnapshot(ws()));
    EXPECT_EQ(TreeSnapshot(scripts() / "几何 二 副本2"), TreeSnapshot(scripts() / "几何 二"));
    // An import does not change the current workspace.
    EXPECT_EQ(manager_.CurrentName().value(), "工作区_01");
    EXPECT_EQ(leftovers(), Names{});
}

TEST_F(Packages, ExportWithoutUsableNames) {
    // A blank name and one with characters that are not allowed leave nothing to export, and no
    // file is written.
    EXPECT_EQ(packages_.ExportWorkspacePackage({" ", "<>"}, root_ / "x.gwkw").error().Message(), "当前没有可导出的工作区");
    EXPECT_FALSE(stdfs::exists(root_ / "x.gwkw"));
}

TEST_F(Packages, HostileWorkspacePackagesAreRefused) {
    makeScene("原有");
    // This fragment is spliced into manifests that are otherwise valid, so each case fails on one
    // thing only.
    const std::string kind = R"("kind":"glyphwick-workspace-package")";
    struct Case {
        const char* what;
        std::vector<ZipEntry> entries;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"no manifest", {{.name = "workspaces/甲/", .directory = true}}, "no such file or directory"},
        {"not JSON", {{.name = "manifest.json", .data = "{"}}, "parse error"},
        {"another kind", {{.name = "manifest.json", .data = R"({"kind":"other","workspaces":["甲"]})"}}, "不是有效的 .gwkw 工作区包"},
        {"names not texts", {{.name = "manifest.json", .data = "{" + kind + R"(,"workspaces":[1]})"}}, "不是有效的 .gwkw 工作区包"},
        {"no names", {{.name = "manifest.json", .data = "{" + kind + R"(,"workspaces":[" ", "?"]})"}}, ".gwkw 工作区包中没有可导入的工作区"},
        {"manifest too large", {{.name = "manifest.json", .data = "{" + kind + ",\"x\":\"" + std::string(1 << 20, 'a') + "\"}"}},
         "manifest.json 超过 1024 KiB"},
        {"workspace is a file", {{.name = "manifest.json", .data = "{" + kind + R"(,"workspaces":["甲","乙"]})"},
                                 {.name = "workspaces/甲/s/main.py", .data = "x"}, {.name = "workspaces/乙", .data = "file"}},
         "工作区 \"乙\" 不是有效目录"},
        {"workspace missing", {{.name = "manifest.json", .data = "{" + kind + R"(,"workspaces":["甲","丙"]})"},
                               {.name = "workspaces/甲/s/main.py", .data = "x"}}, "no such file or directory"},
        {"names the root", {{.name = "manifest.json", .data = "{" + kind + R"(,"workspaces":[".."]})"},
                            {.name = "workspaces/甲/s/main.py", .data = "x"}}, "is not allowed"},
        {"climbs out", {{.name = "manifest.json", .data = "{" + kind + R"(,"workspaces":["甲"]})"},
                        {.name = "workspaces/../../甲/main.py"}}, "archive contains invalid path"},
    };
    // Each case must be refused before anything reaches Scripts, even when valid workspaces come
    // earlier in the manifest.
    const auto before = TreeSnapshot(scripts());
    for (const auto& c : cases) {
        const auto pkg = root_ / "hostile.gwkw";
        stdfs::remove(pkg);
        MakeZip(pkg, c.entries);
        auto imported = packages_.ImportWorkspacePackage(pkg);
        ASSERT_FALSE(imported) << c.what;
        EXPECT_THAT(imported.error().Message(), HasSubstr(c.message)) << c.what;
        EXPECT_EQ(TreeSnapshot(scripts()), before) << c.what;
        EXPECT_EQ(leftovers(), Names{}) << c.what;
    }
}

TEST_F(Packages, ReservedWorkspacesArePinnedUntilTheImportEnds) {
    // 甲 is free and 工作区_01 is taken. The result pairs each name with its target and holds a lock
    // until released.
    auto reserved = manager_.ReserveWorkspaceImports({"甲", "工作区_01"});
    ASSERT_TRUE(reserved) << reserved.error().Message();
    EXPECT_EQ(reserved->workspaces.size(), 2u);
    // The taken name is given the copy name " 副本2".
    EXPECT_EQ(reserved->workspaces[1].first, "工作区_01 副本2");
    // Store calls share the hold; a switch must wait for it.
    EXPECT_TRUE(store_.ListScripts());
    std::atomic<bool> switched = false;
    std::thread other([&] {
        EXPECT_TRUE(manager_.Switch("甲"));
        switched = true;
    });
    // 50 ms gives the other thread time to reach Switch. switched still false shows that Switch is
    // blocked by the hold.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(switched);
    // Releasing the hold lets Switch go on, and join makes sure switched has been set before it is
    // read.
    reserved->hold.unlock();
    other.join();
    EXPECT_TRUE(switched);
}

// Whatever bits an archive states, nothing lands writable by group or others, nor set-id, and the owner
// can always read and write what arrives.
TEST_F(Packages, ArchiveModesAreMasked) {
    struct Case {
        std::uint32_t archived;
        mode_t want;
    };
    // Worked examples: 0776 loses group and other write and becomes 0754; 0622 becomes 0600; 0444
    // gains owner write and becomes 0644; 0 becomes 0600; 04777, 06775 and 01777 lose their set-id
    // and sticky bits and become 0755.
    const std::vector<Case> cases = {{0777, 0755}, {0666, 0644}, {0776, 0754}, {0757, 0755}, {0622, 0600},
                                     {04777, 0755}, {06775, 0755}, {01777, 0755}, {0444, 0644}, {0, 0600},
                                     {0700, 0700}, {0755, 0755}};
    const std::string kind = R"("kind":"glyphwick-workspace-package","workspaces":["甲"])";
    std::vector<ZipEntry> scene{{.name = "s/main.py", .data = "x", .unixMode = S_IFREG | 0777}};
    std::vector<ZipEntry> workspace{{.name = "manifest.json", .data = "{" + kind + "}"},
                                    {.name = "workspaces/甲/s/main.py", .data = "x", .unixMode = S_IFREG | 0666}};
    // Each case becomes a file fN in both packages, so scene and workspace imports are checked
    // against the same table.
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto file = "f" + std::to_string(i);
        scene.push_back({.name = "s/" + file, .data = "d", .unixMode = S_IFREG | cases[i].archived});
        workspace.push_back({.name = "workspaces/甲/s/" + file, .data = "d", .unixMode = S_IFREG | cases[i].archived});
    }
    MakeZip(root_ / "modes.gwk", scene);
    MakeZip(root_ / "modes.gwkw", workspace);
    // value_or turns a refusal into a failed comparison instead of an exception from value().
    ASSERT_EQ(packages_.ImportScenePackage(root_ / "modes.gwk").value_or("refused"), "s");
    ASSERT_EQ(packages_.ImportWorkspacePackage(root_ / "modes.gwkw").value_or(Names{}), Names{"甲"});
    for (const auto& dir : {ws() / "s", scripts() / "甲/s"}) {
        for (std::size_t i = 0; i < cases.size(); ++i)
            EXPECT_EQ(testing::FileMode(dir / ("f" + std::to_string(i))), cases[i].want)
                << dir << " archived as 0" << std::oct << cases[i].archived;
    }
}

// A picture is checked by the bytes it unpacks to: a package of a few KiB may hold one far larger than a
// note takes. Such a package is refused whole; one exactly at the limit comes in.
TEST_F(Packages, APictureLargerThanANoteTakesRefusesThePackage) {
    makeScene("原有");
    ASSERT_TRUE(store_.ListScripts());
    const std::string kind = R"("kind":"glyphwick-workspace-package","workspaces":["甲","乙"])";
    // Builds either a scene package or a two-workspace package. The large picture sits in the last
    // scene, after a small one that passes.
    const auto entries = [&](bool workspace, std::size_t size) {
        const std::string at = workspace ? "workspaces/乙/s/" : "s/";
        std::vector<ZipEntry> out;
        if (workspace)
            out = {{.name = "manifest.json", .data = "{" + kind + "}"}, {.name = "workspaces/甲/t/main.py", .data = "t"}};
        out.push_back({.name = at + "main.py", .data = "x"});
        out.push_back({.name = at + "assets/001-small.png", .data = "png"});
        out.push_back({.name = at + "assets/002-big.png", .data = std::string(size, '\0')});
        return out;
    };
    // Runs either import and reduces the result to a Status, so both kinds of package share one
    // loop.
    const auto import = [&](bool workspace, const stdfs::path& pkg) -> Status {
        if (workspace) {
            if (auto names = packages_.ImportWorkspacePackage(pkg); !names)
                return Fail(names.error());
        } else if (auto name = packages_.ImportScenePackage(pkg); !name) {
            return Fail(name.error());
        }
        return {};
    };
    for (bool workspace : {false, true}) {
        SCOPED_TRACE(workspace ? "workspace package" : "scene package");
        const auto pkg = root_ / (workspace ? "big.gwkw" : "big.gwk");
        // This is one byte over the picture limit.
        MakeZip(pkg, entries(workspace, store::kMaxPictureBytes + 1));
        EXPECT_LT(stdfs::file_size(pkg), 256u << 10);
        const auto before = TreeSnapshot(scripts());
        auto refused = import(workspace, pkg);
        ASSERT_FALSE(refused);
        // The message names the picture by its file name, not its path, and states the limit as 32
        // MiB.
        EXPECT_EQ(refused.error().Message(), "图片 \"002-big.png\" 超过 32 MiB，已拒绝导入");
        EXPECT_EQ(TreeSnapshot(scripts()), before);
        EXPECT_EQ(leftovers(), Names{});

        // The same package with the picture exactly at the limit is imported, and the picture
        // keeps its full size.
        MakeZip(pkg, entries(workspace, store::kMaxPictureBytes));
        auto imported = import(workspace, pkg);
        ASSERT_TRUE(imported) << imported.error().Message();
        const auto scene = workspace ? scripts() / "乙/s" : ws() / "s";
        EXPECT_EQ(stdfs::file_size(scene / "assets/002-big.png"), store::kMaxPictureBytes);
        EXPECT_EQ(leftovers(), Names{});
    }
}

// A workspace folder with a main.py at its top looks like a scene of the old flat layout, which the next
// start-up would move into the default workspace: it arrives as the workspace the manifest names, its
// main.py made a scene of it like any loose script.
TEST_F(Packages, AWorkspaceWithMainAtItsTopArrivesAsThatWorkspace) {
    makeScene("原有");
    ASSERT_TRUE(store_.ListScripts());
    const auto before = TreeSnapshot(ws());
    const auto pkg = root_ / "top.gwkw";
    // 甲 has a main.py and a note at its top, as well as a scene folder s.
    MakeZip(pkg, {{.name = "manifest.json", .data = R"({"kind":"glyphwick-workspace-package","workspaces":["甲"]})"},
                  {.name = "workspaces/甲/main.py", .data = "print('top')\n"},
                  {.name = "workspaces/甲/note.md", .data = "顶层笔记"},
                  {.name = "workspaces/甲/s/main.py", .data = "print('s')\n"}});
    ASSERT_EQ(packages_.ImportWorkspacePackage(pkg).value_or(Names{}), Names{"甲"});

    std::vector<std::pair<std::string, std::int64_t>> listed;
    const auto workspaces = manager_.List();
    ASSERT_TRUE(workspaces) << workspaces.error().Message();
    for (const auto& w : *workspaces)
        listed.emplace_back(w.name, w.sceneCount);
    // 甲 counts two scenes, s and one made from the top main.py. The default workspace keeps its
    // single scene.
    EXPECT_EQ(listed, (std::vector<std::pair<std::string, std::int64_t>>{{"工作区_01", 1}, {"甲", 2}}));
    EXPECT_EQ(TreeSnapshot(ws()), before) << "the default workspace gained nothing";
    ASSERT_TRUE(manager_.Switch("甲"));
    // The top main.py became a scene named "main", listed with s.
    EXPECT_EQ(store_.ListScripts().value_or(Names{}), (Names{"main", "s"}));
    EXPECT_EQ(store_.ReadScript("main").value_or(""), "print('top')\n");
    EXPECT_EQ(store_.ReadScript("s").value_or(""), "print('s')\n");
    // No main.py is left at the top of the workspace.
    EXPECT_FALSE(stdfs::exists(scripts() / "甲/main.py"));
    EXPECT_EQ(leftovers(), Names{});
}

TEST(EntryNames, Clean) {
    struct Case {
        std::string_view in;
        std::string want;  // empty: refused
    };
    // Doubled slashes and "." segments collapse, and a trailing slash is dropped. Any "..", a
    // leading slash, a backslash, a colon in any segment, or an empty name is refused.
    for (auto [in, want] : std::initializer_list<Case>{
             {"a/b/c", "a/b/c"}, {"a//b/./c/", "a/b/c"}, {"./a", "a"}, {"图/图 1.png", "图/图 1.png"},
             {"a/../b", ""}, {"..", ""}, {"/a", ""}, {"a\\b", ""}, {"C:x", ""}, {"a/c:/b", ""}, {"", ""}}) {
        auto got = CleanEntryName(in);
        if (want.empty())
            EXPECT_FALSE(got) << in;
        else
            EXPECT_EQ(got.value_or("refused"), want) << in;
    }
}

}  // namespace glyphwick::packages
