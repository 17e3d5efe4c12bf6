/*
 * Tests Store end to end on a temporary app root, covering scene creation from the template,
 * listing, reading, saving, renaming, deleting and reordering. Listing merges the order file with
 * the scene folders on disk. Most tests use the Scenes fixture, whose Store finds its workspace
 * through a workspaces::Manager and writes under ws(). TreeSnapshot records the whole tree before
 * and after a call, to show that a failing call wrote nothing. Other tests drive Store through a
 * fake WorkspaceDirs that switches workspace during a call, race saves against reads or workspace
 * renames on threads, and cap the file size so that a save fails.
 */
#include "store/scene_store.h"

#include <atomic>
#include <filesystem>
#include <thread>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "store/scene_order.h"
#include "support/file_size_limit.h"
#include "support/temp_app_root.h"
#include "support/tree_snapshot.h"
#include "workspaces/workspace_manager.h"

namespace glyphwick::store {

namespace stdfs = std::filesystem;
using ::testing::HasSubstr;
using testing::TempAppRoot;
using testing::TreeSnapshot;
using Names = std::vector<std::string>;

namespace {

constexpr std::string_view kExampleTemplate =
    "import matplotlib.pyplot as plt\n"
    "\n"
    "plt.rcParams.update({\n"
    "    \"font.family\": \"SimHei\",\n"
    "    \"mathtext.fontset\": \"cm\",\n"
    "    \"axes.unicode_minus\": False,\n"
    "    \"font.size\": 10\n"
    "})\n"
    "\n"
    "if __name__ == \"__main__\":\n"
    "    plt.figure(dpi=120)\n"
    "    plt.title(\"示例函数图.py\")\n"
    "    plt.show()\n";

// Builds the order file exactly as the store writes it: a two-space indent, one name per line, no
// trailing newline, and an empty list written as [] on the scenes line.
std::string orderFile(const Names& names) {
    if (names.empty())
        return "{\n  \"scenes\": []\n}";
    std::string out = "{\n  \"scenes\": [\n";
    for (std::size_t i = 0; i < names.size(); ++i)
        out += "    \"" + names[i] + "\"" + (i + 1 < names.size() ? ",\n" : "\n");
    return out + "  ]\n}";
}

// root_ is declared before manager_ and store_, so the temporary root exists when they are built
// and is removed only after both are destroyed.
class Scenes : public ::testing::Test {
protected:
    stdfs::path ws() const { return root_ / "Scripts/工作区_01"; }
    std::string order() const { return testing::ReadFile(ws() / ".glyphwick-scenes.json"); }
    void writeOrder(std::string_view content) const { testing::WriteFile(ws() / ".glyphwick-scenes.json", content); }
    void makeScene(std::string_view name, std::string_view code = "x = 1\n") const {
        testing::WriteFile(ws() / name / "main.py", code);
    }

    TempAppRoot root_;
    workspaces::Manager manager_;
    Store store_{manager_};
};

}  // namespace

// The name loses .py, and creation makes the folder, an empty note.md, an assets folder and an
// order file listing the new scene.
TEST_F(Scenes, CreateFromTemplate) {
    auto name = store_.CreateScript("示例函数图.py");
    ASSERT_TRUE(name) << name.error().Message();
    EXPECT_EQ(*name, "示例函数图");
    EXPECT_EQ(TreeSnapshot(ws()), (std::map<std::string, std::string>{
                                      {".glyphwick-scenes.json", "file:" + orderFile({"示例函数图"})},
                                      {"示例函数图", "dir"},
                                      {"示例函数图/assets", "dir"},
                                      {"示例函数图/main.py", "file:" + std::string(kExampleTemplate)},
                                      {"示例函数图/note.md", "file:"},
                                  }));
    EXPECT_EQ(store_.ListScripts().value(), Names{"示例函数图"});
}

// The name normalises to an existing scene: the call returns that name and writes nothing, neither
// the template over main.py nor a new order file.
TEST_F(Scenes, CreateExistingSceneChangesNothing) {
    makeScene("a", "mine\n");
    writeOrder(orderFile({"a"}));
    const auto before = TreeSnapshot(ws());
    EXPECT_EQ(store_.CreateScript(" a.PY ").value(), "a");
    EXPECT_EQ(TreeSnapshot(ws()), before);
}

// A plain file stands where the scene folder would go; the call fails with "file exists" and
// writes no order file.
TEST_F(Scenes, CreateOverAFileFailsCleanly) {
    testing::WriteFile(ws() / "plain", "not a scene");
    const auto before = TreeSnapshot(ws());
    auto created = store_.CreateScript("plain");
    ASSERT_FALSE(created);
    EXPECT_THAT(created.error().Message(), HasSubstr("file exists"));
    EXPECT_EQ(TreeSnapshot(ws()), before);
}

// The name goes into the title as given, with quotes and braces left unescaped.
TEST(SceneTemplate, TitleCarriesTheName) {
    EXPECT_EQ(SceneTemplate("示例函数图"), kExampleTemplate);
    auto other = SceneTemplate("a \"q\" {b}");
    EXPECT_THAT(other, HasSubstr("    plt.title(\"a \"q\" {b}.py\")\n"));
}

// Listing an empty workspace creates nothing, not even the order file.
TEST_F(Scenes, EmptyWorkspaceListsNothingAndWritesNothing) {
    EXPECT_EQ(store_.ListScripts().value(), Names{});
    EXPECT_EQ(TreeSnapshot(ws()), (std::map<std::string, std::string>{}));
}

// Without an order file, names sort by bytes: "B" (0x42) before "a" (0x61), and "中", whose UTF-8
// starts with 0xE4, comes last. The file is left alone only when it already holds the merged list.
// Otherwise names of gone scenes, null entries, empty entries and repeats are dropped, new scenes
// are appended, and the file is rewritten as orderFile(want).
TEST_F(Scenes, ListMergesOrderFileWithDirectory) {
    struct Case {
        const char* what;
        Names scenes;
        std::optional<std::string> order;
        Names want;
        bool rewritten;
    };
    for (const auto& c : std::initializer_list<Case>{
             {"no order file: byte order", {"b", "B", "中", "a"}, std::nullopt, {"B", "a", "b", "中"}, true},
             {"order kept", {"a", "b"}, orderFile({"b", "a"}), {"b", "a"}, false},
             {"deleted scene dropped, new one appended", {"a", "c", "new"}, orderFile({"c", "gone", "a"}),
              {"c", "a", "new"}, true},
             {"duplicates and empty names dropped", {"a", "b"}, R"({"scenes": ["b", "", "b", null, "a"]})",
              {"b", "a"}, true},
             {"missing key", {"a"}, R"({"other": 1})", {"a"}, true},
             {"null key", {"a"}, R"({"scenes": null})", {"a"}, true},
         }) {
        SCOPED_TRACE(c.what);
        // Each case gets its own root, manager and store, so no order file carries over from one
        // case to the next.
        TempAppRoot root;
        workspaces::Manager manager;
        Store store(manager);
        const auto dir = root / "Scripts/工作区_01";
        for (const auto& name : c.scenes)
            testing::WriteFile(dir / name / "main.py", "");
        if (c.order)
            testing::WriteFile(dir / ".glyphwick-scenes.json", *c.order);
        EXPECT_EQ(store.ListScripts().value(), c.want);
        auto written = testing::ReadFile(dir / ".glyphwick-scenes.json");
        EXPECT_EQ(written, c.rewritten ? orderFile(c.want) : *c.order);
    }
}

// A folder counts as a scene only when main.py in it is a regular file; a main.py that is a folder
// does not count.
TEST_F(Scenes, OnlyDirectoriesWithMainPyAreScenes) {
    makeScene("scene");
    stdfs::create_directories(ws() / "dirmain/main.py");  // no script to read: not a scene
    stdfs::create_directories(ws() / "empty");
    testing::WriteFile(ws() / "notes.txt", "");
    EXPECT_EQ(store_.ListScripts().value(), (Names{"scene"}));
}

// Every call that lists fails with the parse message and leaves the tree byte for byte as it was.
// loose.py also stays where it is, because the migration of loose scripts happens during listing.
TEST_F(Scenes, BrokenOrderFileFailsAndIsLeftAlone) {
    struct Case {
        const char* what;
        std::string content;
        std::string message;
    };
    for (const auto& c : std::initializer_list<Case>{
             {"empty", "", "parse error"},
             {"invalid JSON", "{\"scenes\": [", "parse error"},
             {"not an object", "[\"a\"]", "not a JSON object"},
             {"scenes not a list", "{\"scenes\": \"a\"}", "scenes is not a list"},
             {"non-string name", "{\"scenes\": [1]}", "not a string"},
         }) {
        SCOPED_TRACE(c.what);
        TempAppRoot root;
        workspaces::Manager manager;
        Store store(manager);
        const auto dir = root / "Scripts/工作区_01";
        testing::WriteFile(dir / "a/main.py", "a\n");
        testing::WriteFile(dir / "loose.py", "loose\n");
        testing::WriteFile(dir / ".glyphwick-scenes.json", c.content);
        const auto before = TreeSnapshot(dir);

        auto expectFailure = [&](const auto& result) {
            ASSERT_FALSE(result);
            EXPECT_THAT(result.error().Message(), HasSubstr(c.message));
        };
        expectFailure(store.ListScripts());
        expectFailure(store.CreateScript("b"));
        expectFailure(store.RenameScript("a", "c"));
        expectFailure(store.DeleteScript("a"));
        expectFailure(store.ReorderScripts({"a"}));
        EXPECT_EQ(TreeSnapshot(dir), before);

        // Saving and reading do not list, so they still work.
        EXPECT_EQ(store.ReadScript("a").value(), "a\n");
        EXPECT_TRUE(store.SaveScript("a", "a2\n"));
    }
}

// An order path that is a directory is an error, not taken as a missing order file.
TEST_F(Scenes, UnreadableOrderFileFails) {
    makeScene("a");
    stdfs::create_directories(ws() / ".glyphwick-scenes.json");
    auto listed = store_.ListScripts();
    ASSERT_FALSE(listed);
    EXPECT_THAT(listed.error().Message(), HasSubstr("is a directory"));
}

// CRLF line ends and non-ASCII text come back unchanged; the first save also creates an empty
// note.md and the assets folder.
TEST_F(Scenes, ReadAndSave) {
    const std::string code = "# 中文\r\nprint('x')\n\0tail";
    EXPECT_EQ(store_.SaveScript("新图.py", code).value().name, "新图");
    EXPECT_EQ(store_.ReadScript("新图").value(), code);
    EXPECT_EQ(testing::ReadFile(ws() / "新图/note.md"), "");
    EXPECT_TRUE(stdfs::is_directory(ws() / "新图/assets"));
    // Saving does not touch the order; the next listing adds the scene.
    EXPECT_FALSE(stdfs::exists(ws() / ".glyphwick-scenes.json"));

    testing::WriteFile(ws() / "新图/note.md", "my note");
    // A later save replaces main.py only; the note written in between is kept.
    EXPECT_EQ(store_.SaveScript("新图", "v2").value().name, "新图");
    EXPECT_EQ(store_.ReadScript("新图").value(), "v2");
    EXPECT_EQ(testing::ReadFile(ws() / "新图/note.md"), "my note");

    auto missing = store_.ReadScript("missing");
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().IsNotExist());
}

// The new name " 乙.py " is normalised to 乙, which takes b's place in the order, and note.md moves
// with the folder.
TEST_F(Scenes, RenameKeepsPlaceInOrder) {
    for (auto name : {"a", "b", "c"})
        ASSERT_TRUE(store_.CreateScript(name));
    testing::WriteFile(ws() / "b/note.md", "note");
    EXPECT_EQ(store_.RenameScript("b", " 乙.py ").value(), "乙");
    EXPECT_EQ(order(), orderFile({"a", "乙", "c"}));
    EXPECT_EQ(testing::ReadFile(ws() / "乙/note.md"), "note");
    EXPECT_FALSE(stdfs::exists(ws() / "b"));
    EXPECT_EQ(store_.ListScripts().value(), (Names{"a", "乙", "c"}));

    // A taken target name fails with a message naming it; a missing source fails as not existing
    // and creates no target folder.
    EXPECT_EQ(store_.RenameScript("a", "c").error().Message(), "scene \"c\" already exists");
    EXPECT_TRUE(store_.RenameScript("missing", "d").error().IsNotExist());
    EXPECT_FALSE(stdfs::exists(ws() / "d"));
    // Equal names after normalisation: nothing checked or changed.
    EXPECT_EQ(store_.RenameScript("missing", "missing.py").value(), "missing");
}

// Every "old" entry becomes "new" at the first place "old" held, and repeats are dropped. An
// existing "new" gives way, so {"new","a","old"} becomes {"a","new"}. When "old" is absent, "new"
// is appended.
TEST(SceneOrder, RenameInOrder) {
    struct Case {
        Names in;
        Names want;
    };
    for (const auto& c : std::initializer_list<Case>{
             {{"a", "old", "b"}, {"a", "new", "b"}},
             {{"old", "a", "old"}, {"new", "a"}},
             {{"new", "a", "old"}, {"a", "new"}},
             {{"a"}, {"a", "new"}},
             {{}, {"new"}},
         }) {
        EXPECT_EQ(renameInSceneOrder(c.in, "old", "new"), c.want);
    }
}

// The result holds only names from existing. Those also in preferred come first, in preferred's
// order, with unknown names and repeats ignored; the rest follow in existing's order. So {"B","a"}
// with {"a","B","a"} gives {"a","B"}.
TEST(SceneOrder, Merge) {
    struct Case {
        Names existing, preferred, want;
    };
    for (const auto& c : std::initializer_list<Case>{
             {{"a", "b", "c"}, {"c", "a"}, {"c", "a", "b"}},
             {{"a", "b"}, {"x", "b", "b", "y"}, {"b", "a"}},
             {{"a", "b"}, {}, {"a", "b"}},
             {{}, {"a"}, {}},
             {{"B", "a"}, {"a", "B", "a"}, {"a", "B"}},
         }) {
        EXPECT_EQ(mergeSceneOrder(c.existing, c.preferred), c.want);
    }
}

// Every order entry of a deleted scene goes, including repeats, and deleting a scene that never
// existed still succeeds.
TEST_F(Scenes, DeleteRemovesSceneAndOrderEntries) {
    for (auto name : {"a", "b"})
        ASSERT_TRUE(store_.CreateScript(name));
    writeOrder(orderFile({"a", "b", "a"}));
    ASSERT_TRUE(store_.DeleteScript("a.py"));
    EXPECT_FALSE(stdfs::exists(ws() / "a"));
    EXPECT_EQ(order(), orderFile({"b"}));
    ASSERT_TRUE(store_.DeleteScript("b"));
    EXPECT_EQ(order(), orderFile({}));
    EXPECT_TRUE(store_.DeleteScript("never existed"));
    EXPECT_EQ(store_.ListScripts().value(), Names{});
}

// Unknown names and repeats are ignored, and scenes left unnamed follow in their previous order,
// so c and a are followed by b.
TEST_F(Scenes, ReorderWritesEachSceneOnce) {
    for (auto name : {"a", "b", "c"})
        ASSERT_TRUE(store_.CreateScript(name));
    ASSERT_TRUE(store_.ReorderScripts({"c", "unknown", "c", "a"}));
    EXPECT_EQ(order(), orderFile({"c", "a", "b"}));
    EXPECT_EQ(store_.ListScripts().value(), (Names{"c", "a", "b"}));
}

// Loose .py files in the workspace become scene folders with normalised names, and the loose file
// is gone afterwards. "a.py" collides with the existing scene a and becomes "a 副本2". Migrated
// scenes get an empty note and an assets folder and are added after the names already in the order
// file.
TEST_F(Scenes, LooseScriptsBecomeScenes) {
    makeScene("a", "existing\n");
    writeOrder(orderFile({"a"}));
    testing::WriteFile(ws() / "a.py", "loose a\n");
    testing::WriteFile(ws() / "Q<1>.PY", "q\n");
    testing::WriteFile(ws() / "keep.txt", "");
    stdfs::create_directories(ws() / "dir.py");  // a directory is never migrated

    // In name order: "Q<1>.PY" sorts before "a.py".
    EXPECT_EQ(store_.ListScripts().value(), (Names{"a", "Q1", "a 副本2"}));
    EXPECT_EQ(testing::ReadFile(ws() / "a/main.py"), "existing\n");
    EXPECT_EQ(testing::ReadFile(ws() / "a 副本2/main.py"), "loose a\n");
    EXPECT_EQ(testing::ReadFile(ws() / "Q1/main.py"), "q\n");
    for (auto name : {"a 副本2", "Q1"}) {
        EXPECT_EQ(testing::ReadFile(ws() / name / "note.md"), "");
        EXPECT_TRUE(stdfs::is_directory(ws() / name / "assets"));
    }
    EXPECT_FALSE(stdfs::exists(ws() / "a.py"));
    EXPECT_TRUE(stdfs::exists(ws() / "keep.txt"));
    EXPECT_TRUE(stdfs::is_directory(ws() / "dir.py"));
    EXPECT_EQ(order(), orderFile({"a", "Q1", "a 副本2"}));
}

// SceneDir and SceneMainPath normalise the name and build paths only, creating nothing.
// LeaseScene, reached through the layout::SceneDirs interface, returns the folder, the normalised
// name and the workspace lease.
TEST_F(Scenes, SceneDirAndMainPath) {
    EXPECT_EQ(store_.SceneDir(" 图<1>.py ").value(), ws() / "图1");
    EXPECT_EQ(store_.SceneMainPath("图1").value(), ws() / "图1/main.py");
    EXPECT_FALSE(stdfs::exists(ws() / "图1"));
    layout::SceneDirs& dirs = store_;
    auto leased = dirs.LeaseScene("x.py");
    ASSERT_TRUE(leased) << leased.error().Message();
    EXPECT_EQ(leased->dir, ws() / "x");
    EXPECT_EQ(leased->name, "x");
    EXPECT_EQ(leased->workspace.Name(), "工作区_01");
}

// Each alias normalises to 图: the .py suffix goes in any letter case, spaces including U+3000 are
// trimmed, and < > : are dropped.
TEST_F(Scenes, NamesThatAddressTheSameScene) {
    ASSERT_TRUE(store_.SaveScript("图", "v1"));
    for (auto alias : {"图.py", "图.PY", " 图 ", "<图>", "图:", "\u3000图.Py\u3000"})
        EXPECT_EQ(store_.ReadScript(alias).value(), "v1") << alias;
}

// "." and ".." would name the workspace or the workspaces root; a NUL byte would cut the path short.
TEST_F(Scenes, DotNamesAreRefused) {
    // After normalisation, " ...py " and "<..>" both become "..", so each name in the list is
    // refused by every operation, whether as source or as target.
    makeScene("a");
    writeOrder(orderFile({"a"}));
    ASSERT_TRUE(manager_.EnsureReady());
    // The snapshot is taken after EnsureReady, so whatever the manager sets up on first use is
    // already in it, and the final comparison covers the calls alone.
    const auto before = TreeSnapshot(root_.Path());
    for (const std::string& name : std::initializer_list<std::string>{".", "..", " ...py ", "<..>", std::string("a\0b", 3)}) {
        SCOPED_TRACE(name);
        auto expectRefused = [](const auto& result) {
            ASSERT_FALSE(result);
            EXPECT_THAT(result.error().Message(), ::testing::MatchesRegex("scene name \".*\" is not allowed"));
        };
        expectRefused(store_.ReadScript(name));
        expectRefused(store_.CreateScript(name));
        expectRefused(store_.SaveScript(name, "x"));
        expectRefused(store_.RenameScript(name, "b"));
        expectRefused(store_.RenameScript("a", name));
        expectRefused(store_.DeleteScript(name));
        expectRefused(store_.SceneDir(name));
    }
    EXPECT_EQ(TreeSnapshot(root_.Path()), before);
}

TEST_F(Scenes, VeryLongNameFailsWithoutTrace) {
    makeScene("a");
    writeOrder(orderFile({"a"}));
    ASSERT_TRUE(manager_.EnsureReady());
    const auto before = TreeSnapshot(root_.Path());
    // 300 bytes is longer than the 255-byte file-name limit of common file systems, so creating
    // the folder fails with "name too long" and leaves nothing behind.
    const std::string name(300, 'n');
    auto created = store_.CreateScript(name);
    ASSERT_FALSE(created);
    EXPECT_THAT(created.error().Message(), HasSubstr("name too long"));
    EXPECT_FALSE(store_.SaveScript(name, "x"));
    EXPECT_FALSE(store_.RenameScript("a", name));
    EXPECT_EQ(TreeSnapshot(root_.Path()), before);
}

// The user switches workspace while a call runs: the first look-up answers the old workspace, every
// later one the new workspace.
class SwitchingWorkspaces : public layout::WorkspaceDirs {
public:
    SwitchingWorkspaces(stdfs::path first, stdfs::path then) : first_(std::move(first)), then_(std::move(then)) {}
    // Current goes through CurrentDir, so the first call of either one uses up the first
    // workspace; the lease holds a shared lock on gate_.
    Result<layout::WorkspaceLease> Current() override {
        auto dir = TRY(CurrentDir());
        return layout::WorkspaceLease(dir.filename().string(), dir, std::shared_lock(gate_));
    }
    // The tests here never reach these methods, so they just fail.
    Result<layout::WorkspaceLease> Lease(std::string_view) override { return Fail("not used"); }
    // std::exchange returns the old count and raises it, so call 0 gives first_ and every later
    // call gives then_.
    Result<stdfs::path> CurrentDir() override { return std::exchange(calls_, calls_ + 1) == 0 ? first_ : then_; }
    Result<std::pair<std::string, stdfs::path>> ReserveWorkspaceImport(std::string_view) override {
        return Fail("not used");
    }
    Result<stdfs::path> WorkspaceDir(std::string_view) override { return Fail("not used"); }

private:
    stdfs::path first_, then_;
    int calls_ = 0;
    layout::WorkspaceGate gate_;
};

// Each Store call must look up the workspace once and keep it: the reorder and the rename both
// land in A, and B's order and folders stay as they were.
TEST(SceneStoreSwitch, OneCallWorksInOneWorkspace) {
    TempAppRoot root;
    const auto a = root / "Scripts/A", b = root / "Scripts/B";
    for (auto name : {"a", "b", "c"})
        testing::WriteFile(a / name / "main.py", "");
    for (auto name : {"x", "y"})
        testing::WriteFile(b / name / "main.py", "");
    testing::WriteFile(a / ".glyphwick-scenes.json", orderFile({"a", "b", "c"}));
    testing::WriteFile(b / ".glyphwick-scenes.json", orderFile({"y", "x"}));

    {
        SwitchingWorkspaces dirs(a, b);
        ASSERT_TRUE(Store(dirs).ReorderScripts({"c", "a"}));
    }
    EXPECT_EQ(testing::ReadFile(a / ".glyphwick-scenes.json"), orderFile({"c", "a", "b"}));
    EXPECT_EQ(testing::ReadFile(b / ".glyphwick-scenes.json"), orderFile({"y", "x"}));

    {
        SwitchingWorkspaces dirs(a, b);
        EXPECT_EQ(Store(dirs).RenameScript("b", "乙").value(), "乙");
    }
    EXPECT_TRUE(stdfs::exists(a / "乙/main.py"));
    EXPECT_FALSE(stdfs::exists(b / "乙"));
    EXPECT_EQ(testing::ReadFile(a / ".glyphwick-scenes.json"), orderFile({"c", "a", "乙"}));
}

// workspace-state.json is made a directory, so the workspace choice cannot be saved; every call
// then fails and no scene folder appears.
TEST_F(Scenes, UnsettledWorkspaceFailsEveryOperation) {
    stdfs::create_directories(root_ / "config/workspace-state.json");  // the choice cannot be saved
    EXPECT_THAT(store_.ListScripts().error().Message(), HasSubstr("workspace-state.json"));
    EXPECT_FALSE(store_.CreateScript("a"));
    EXPECT_FALSE(store_.SaveScript("a", "x"));
    EXPECT_FALSE(store_.SceneDir("a"));
    EXPECT_FALSE(stdfs::exists(root_ / "Scripts/工作区_01/a"));
}

// A writer rewrites a 400-name list 200 times, alternating forward and reversed order, while this
// thread keeps reading. A half-written file would fail to parse or give fewer than 400 names.
TEST(SceneOrder, ReadersNeverSeeAHalfWrittenFile) {
    testing::TempDir dir;
    Names many;
    for (int i = 0; i < 400; ++i)
        many.push_back("场景" + std::to_string(i));
    ASSERT_TRUE(writeSceneOrder(dir.Path(), many));
    std::atomic<bool> done = false;
    std::jthread writer([&] {
        for (int i = 0; i < 200; ++i)
            ASSERT_TRUE(writeSceneOrder(dir.Path(), i % 2 ? many : Names(many.rbegin(), many.rend())));
        done = true;
    });
    while (!done) {
        auto names = readSceneOrder(dir.Path());
        ASSERT_TRUE(names) << names.error().Message();
        ASSERT_EQ(names->size(), many.size());
    }
}

}  // namespace glyphwick::store

namespace glyphwick::store {

// With files capped at 4096 bytes, a 10000-byte save fails. main.py keeps its old text, and the
// snapshot admits nothing else beside it but assets.
TEST_F(Scenes, FailedSaveKeepsTheScript) {
    makeScene("a", "old = 1\n");
    ASSERT_TRUE(manager_.EnsureReady());
    {
        testing::FileSizeLimit limit(4096);  // a full disk, for this process
        EXPECT_FALSE(store_.SaveScript("a", std::string(10000, 'x')));
    }
    EXPECT_EQ(TreeSnapshot(ws() / "a"),
              (std::map<std::string, std::string>{{"assets", "dir"}, {"main.py", "file:old = 1\n"}}));
}

// The save must carry over main.py's mode 0750 while replacing its text.
TEST_F(Scenes, SaveKeepsPermissionBits) {
    makeScene("a");
    stdfs::permissions(ws() / "a/main.py", stdfs::perms(0750));
    ASSERT_TRUE(store_.SaveScript("a", "y = 2\n"));
    EXPECT_EQ(stdfs::status(ws() / "a/main.py").permissions(), stdfs::perms(0750));
    EXPECT_EQ(testing::ReadFile(ws() / "a/main.py"), "y = 2\n");
}

// In each of 40 rounds, two saves race while a reader keeps reading. Every read must be the old
// text or one whole new text, and the file must end as one of the two new texts. The file is reset
// to "old\n" for the next round.
TEST_F(Scenes, OverlappingSavesLeaveOneWholeText) {
    makeScene("s", "old\n");
    ASSERT_TRUE(manager_.EnsureReady());
    // Different lengths, so that a mixture of the two cannot pass for either.
    const std::string first(192 * 1024, 'a'), second(64 * 1024, 'b');
    for (int round = 0; round < 40; ++round) {
        std::atomic<int> torn = 0;
        {
            std::jthread reader([&](std::stop_token stop) {
                while (!stop.stop_requested()) {
                    auto code = store_.ReadScript("s");
                    if (!code || (*code != "old\n" && *code != first && *code != second))
                        ++torn;
                }
            });
            std::jthread a([&] { EXPECT_TRUE(store_.SaveScript("s", first)); });
            std::jthread b([&] { EXPECT_TRUE(store_.SaveScript("s", second)); });
        }
        auto code = testing::ReadFile(ws() / "s/main.py");
        ASSERT_TRUE(code == first || code == second) << "round " << round << ": " << code.size() << " bytes";
        ASSERT_EQ(torn, 0) << "round " << round;
        testing::WriteFile(ws() / "s/main.py", "old\n");
    }
}

// For a missing scene, ReadScript fails, ReadNote gives an empty note with no images, and SceneDir
// still succeeds; none of them creates anything.
TEST_F(Scenes, ReadsOfAMissingSceneCreateNothing) {
    makeScene("a");
    ASSERT_TRUE(manager_.EnsureReady());
    const auto before = TreeSnapshot(root_.Path());
    EXPECT_FALSE(store_.ReadScript("ghost"));
    auto note = store_.ReadNote("ghost");
    ASSERT_TRUE(note) << note.error().Message();
    EXPECT_EQ(note->markdown, "");
    EXPECT_TRUE(note->images.empty());
    EXPECT_TRUE(store_.SceneDir("ghost"));
    EXPECT_EQ(TreeSnapshot(root_.Path()), before);

    // The scene can still be created afterwards, with its script.
    EXPECT_EQ(store_.CreateScript("ghost").value(), "ghost");
    EXPECT_EQ(testing::ReadFile(ws() / "ghost/main.py"), SceneTemplate("ghost"));
}

// A folder holding only note.md is not yet a scene. Creating it adds the template main.py and
// assets, keeps the note, and puts the scene in the order file.
TEST_F(Scenes, CreateOverAFolderWithoutScriptWritesTheTemplate) {
    testing::WriteFile(ws() / "half/note.md", "我的笔记");
    writeOrder(orderFile({}));
    EXPECT_EQ(store_.CreateScript("half.py").value(), "half");
    EXPECT_EQ(TreeSnapshot(ws() / "half"), (std::map<std::string, std::string>{
                                               {"assets", "dir"},
                                               {"main.py", "file:" + SceneTemplate("half")},
                                               {"note.md", "file:我的笔记"},
                                           }));
    EXPECT_EQ(order(), orderFile({"half"}));
    EXPECT_EQ(store_.ListScripts().value(), Names{"half"});
}

// Folders made outside the program may bear names that normalisation would change. They are listed
// under their own names and every scene operation reaches them by that name; a main.py that is a
// folder makes no scene.
TEST_F(Scenes, FoldersNamedOutsideTheRulesAreAddressedByTheirExactName) {
    // Each of these names differs from its normalised form, and "plot.py" sits beside a plain
    // "plot" scene.
    const Names odd{" x", "a:b", "plot.py", "tab\t"};
    for (const auto& name : odd)
        makeScene(name, "# " + name + "\n");
    makeScene("plot", "# plot\n");
    stdfs::create_directories(ws() / "dir/main.py");
    ASSERT_TRUE(manager_.EnsureReady());

    // Without an order file, names are listed in byte order: " x" starts with a space (0x20), and
    // "tab\t" sorts last.
    EXPECT_EQ(store_.ListScripts().value(), (Names{" x", "a:b", "plot", "plot.py", "tab\t"}));
    for (const auto& name : odd) {
        EXPECT_EQ(store_.ReadScript(name).value(), "# " + name + "\n") << name;
        auto note = store_.ReadNote(name);
        ASSERT_TRUE(note) << name << ": " << note.error().Message();
        EXPECT_EQ(store_.SceneDir(name).value(), ws() / name);
        EXPECT_EQ(store_.SaveScript(name, "saved\n").value().name, name);
        EXPECT_EQ(testing::ReadFile(ws() / name / "main.py"), "saved\n") << name;
    }
    // The plain name still means the plain scene.
    EXPECT_EQ(store_.ReadScript("plot").value(), "# plot\n");
    EXPECT_FALSE(stdfs::exists(ws() / "x"));
    EXPECT_FALSE(stdfs::exists(ws() / "ab"));

    // Renaming gives such a scene a regular name; deleting removes that folder only.
    EXPECT_EQ(store_.RenameScript(" x", " x ").value(), "x");
    EXPECT_EQ(testing::ReadFile(ws() / "x/main.py"), "saved\n");
    // The exact folder name "plot.py" is matched before normalisation, so only that folder goes,
    // and plot is untouched.
    ASSERT_TRUE(store_.DeleteScript("plot.py"));
    EXPECT_FALSE(stdfs::exists(ws() / "plot.py"));
    EXPECT_EQ(testing::ReadFile(ws() / "plot/main.py"), "# plot\n");
    EXPECT_TRUE(stdfs::is_directory(ws() / "dir/main.py"));
    EXPECT_EQ(store_.ListScripts().value(), (Names{"x", "a:b", "plot", "tab\t"}));  // x kept its place
}

// Saves and a workspace rename at once: a save lands in the workspace under its old or its new name,
// never in a folder that the rename has just left behind.
TEST(SceneStorePinning, SavesNeverRecreateARenamedWorkspace) {
    // Saves on one thread race against 300 workspace renames on this thread; no save may fail.
    TempAppRoot root;
    workspaces::Manager manager;
    Store store(manager);
    ASSERT_TRUE(store.CreateScript("s"));
    std::atomic<int> failedSaves = 0;
    {
        std::jthread saver([&](std::stop_token stop) {
            for (int i = 0; !stop.stop_requested(); ++i) {
                if (!store.SaveScript("s", "v = " + std::to_string(i) + "\n"))
                    ++failedSaves;
            }
        });
        std::string current(workspaces::kDefaultWorkspace);
        for (int i = 0; i < 300; ++i) {
            // Even turns rename to 改名 and odd turns rename back; the last turn, i = 299, is odd,
            // so the workspace ends under the default name.
            const std::string next = i % 2 ? std::string(workspaces::kDefaultWorkspace) : "改名";
            ASSERT_TRUE(manager.Rename(current, next));
            current = next;
        }
    }
    EXPECT_EQ(failedSaves, 0);
    const auto all = TreeSnapshot(root / "Scripts");
    std::vector<std::string> tops;
    for (const auto& [rel, kind] : all) {
        // Only entries whose relative path has no '/' are top-level folders under Scripts, and the
        // default workspace must be the only one.
        if (rel.find('/') == std::string::npos)
            tops.push_back(rel);
    }
    EXPECT_EQ(tops, (Names{std::string(workspaces::kDefaultWorkspace)}));
}

}  // namespace glyphwick::store
