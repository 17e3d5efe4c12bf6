/*
 * Exercises Manager and its name rules against temporary app roots. The tests cover settling the
 * current workspace from the state file, moving an old flat layout of loose scripts into the
 * default workspace, and listing, reserving, switching, creating, renaming and deleting
 * workspaces. They also cover leases that hold a workspace in place across threads. The Workspaces
 * fixture builds a default Manager over its own TempAppRoot, whose Scripts folder holds the
 * workspaces and whose config folder holds the state file. Most tests read that file back to see
 * whether an operation saved the current name.
 */
#include "workspaces/workspace_manager.h"

#include <atomic>
#include <filesystem>
#include <initializer_list>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/temp_app_root.h"
#include "support/tree_snapshot.h"

namespace glyphwick::workspaces {

namespace stdfs = std::filesystem;
using ::testing::HasSubstr;
using testing::TempAppRoot;
using testing::TreeSnapshot;

namespace {

// Builds the exact text a save writes, two-space indented with a trailing newline, so tests can
// compare the whole file.
std::string stateFile(std::string_view name) {
    return "{\n  \"current_workspace\": \"" + std::string(name) + "\"\n}\n";
}

class Workspaces : public ::testing::Test {
protected:
    stdfs::path scripts() const { return root_ / "Scripts"; }
    std::string state() const { return root_.Read("config/workspace-state.json"); }
    void makeWorkspace(std::string_view name) const { stdfs::create_directories(scripts() / name); }
    void makeScene(std::string_view rel, std::string_view code = "print(1)\n") const {
        root_.Write("Scripts/" + std::string(rel) + "/main.py", code);
    }

    // root_ is declared before manager_, so the temporary root exists when the manager is built.
    TempAppRoot root_;
    Manager manager_;
};

}  // namespace

TEST(WorkspaceNames, Normalize) {
    struct Case {
        std::string_view in, want;
    };
    // The characters <>:"/\|?* are dropped and outer ASCII and ideographic spaces are trimmed.
    // Tabs, control characters, case and dots are kept, so ".." survives here and must be refused
    // elsewhere.
    for (auto [in, want] : std::initializer_list<Case>{
             {" a<b>:c d ", "abc d"},
             {"\u3000工作区\u3000", "工作区"},
             {"<>:\"/\\|?*", ""},
             {"  ", ""},
             {"a/../b", "a..b"},
             {"x.py", "x.py"},
             {"Mixed Case", "Mixed Case"},
             {"tab\tinside", "tab\tinside"},
             {"ctl\x01", "ctl\x01"},
             {" .. ", ".."},
         }) {
        EXPECT_EQ(NormalizeName(in), want) << in;
    }
}

TEST_F(Workspaces, FreshInstallationCreatesDefaultWorkspace) {
    // The first query on a fresh root creates the default workspace folder and saves its name.
    auto dir = manager_.CurrentDir();
    ASSERT_TRUE(dir) << dir.error().Message();
    EXPECT_EQ(*dir, scripts() / "工作区_01");
    EXPECT_TRUE(stdfs::is_directory(*dir));
    EXPECT_EQ(state(), stateFile("工作区_01"));
    EXPECT_EQ(manager_.CurrentName().value(), "工作区_01");
}

TEST_F(Workspaces, SettlingChoosesFromStateFile) {
    struct Case {
        const char* what;
        std::vector<std::string> workspaces;
        std::optional<std::string> state;
        std::string want;
    };
    // Without a usable saved name, the default workspace wins, and after it the first name in byte
    // order: "A" (0x41) sorts before "b" (0x62), and both before the UTF-8 bytes of a Chinese
    // name. The saved name is trimmed of ideographic spaces, other keys are ignored, and in every
    // case the file is rewritten to the choice.
    for (const auto& c : std::initializer_list<Case>{
             {"saved name exists", {"A", "B", "工作区_01"}, stateFile("B"), "B"},
             {"saved name trimmed", {"B"}, "{\"current_workspace\": \" B\\u3000\", \"other\": 1}", "B"},
             {"saved name gone, default exists", {"A", "工作区_01"}, stateFile("gone"), "工作区_01"},
             {"saved name gone, first in byte order", {"b", "A", "中文"}, stateFile("gone"), "A"},
             {"no state file", {"b", "工作区_01"}, std::nullopt, "工作区_01"},
             {"null state", {"b"}, "null", "b"},
         }) {
        SCOPED_TRACE(c.what);
        TempAppRoot root;
        for (const auto& w : c.workspaces)
            stdfs::create_directories(root / ("Scripts/" + w));
        if (c.state)
            root.Write("config/workspace-state.json", *c.state);
        Manager manager;
        EXPECT_EQ(manager.CurrentDir().value(), root / ("Scripts/" + c.want));
        EXPECT_EQ(root.Read("config/workspace-state.json"), stateFile(c.want));
    }
}

TEST_F(Workspaces, SettledWorkspaceIsKeptWithoutTouchingState) {
    makeWorkspace("A");
    makeWorkspace("B");
    ASSERT_TRUE(manager_.Switch("A"));
    // Rewriting the file behind the manager's back changes nothing: the settled choice is kept and
    // the file is not rewritten.
    root_.Write("config/workspace-state.json", stateFile("B"));
    EXPECT_EQ(manager_.CurrentName().value(), "A");
    EXPECT_EQ(state(), stateFile("B"));

    // The current workspace vanished: settling chooses again.
    stdfs::remove(scripts() / "A");
    EXPECT_EQ(manager_.CurrentName().value(), "B");
    EXPECT_EQ(state(), stateFile("B"));
}

// The state file holds only a preference: a torn one must not block the start.
TEST_F(Workspaces, BrokenStateFileCountsAsNoChoice) {
    // Each broken content counts as no choice, so the only workspace, A, is chosen and saved, and
    // listing still works.
    for (const std::string content : {"", "{\"current_workspace\": ", "[\"A\"]", "{\"current_workspace\": 5}"}) {
        SCOPED_TRACE(content);
        TempAppRoot root;
        root.Write("Scripts/A/.keep", "");
        root.Write("config/workspace-state.json", content);
        Manager manager;
        EXPECT_EQ(manager.CurrentDir().value(), root / "Scripts/A");
        EXPECT_EQ(root.Read("config/workspace-state.json"), stateFile("A"));
        EXPECT_TRUE(manager.List());
    }
}

// A folder in the file's place is not the user's to lose: it stays, and the save reports it.
TEST_F(Workspaces, StateFileThatIsAFolderIsKept) {
    // Loading treats a folder as no choice, but the save that follows fails, and CurrentDir
    // returns that error naming the file.
    stdfs::create_directories(root_ / "config/workspace-state.json");
    auto dir = manager_.CurrentDir();
    ASSERT_FALSE(dir);
    EXPECT_THAT(dir.error().Message(), HasSubstr("workspace-state.json"));
    EXPECT_TRUE(stdfs::is_directory(root_ / "config/workspace-state.json"));
}

TEST_F(Workspaces, ProvidersReplaceRootAndStateFile) {
    testing::TempDir other;
    // The first provider gives the workspaces root and the second the state file; nothing is
    // created under the fixture's Scripts folder.
    Manager manager(ManagerPaths{[&]() -> Result<stdfs::path> { return other / "roots"; },
                                 [&]() -> Result<stdfs::path> { return other / "state.json"; }});
    EXPECT_EQ(manager.CurrentDir().value(), other / "roots/工作区_01");
    EXPECT_EQ(testing::ReadFile(other / "state.json"), stateFile("工作区_01"));
    EXPECT_FALSE(stdfs::exists(scripts()));

    Manager failing(ManagerPaths{[]() -> Result<stdfs::path> { return Fail("no root here"); },
                                 [&]() -> Result<stdfs::path> { return other / "state.json"; }});
    // A failing root provider's error reaches the caller unchanged.
    EXPECT_EQ(failing.CurrentDir().error().Message(), "no root here");
}

TEST_F(Workspaces, LegacyFlatLayoutMovesIntoDefaultWorkspace) {
    root_.Write("Scripts/a.py", "A = 1\n");
    root_.Write("Scripts/B.PY", "B = 2\n");
    makeScene("demo", "demo\n");
    root_.Write("Scripts/demo/extra.txt", "kept");
    makeWorkspace("ws");
    root_.Write("Scripts/readme.txt", "stays");
    stdfs::create_directories(scripts() / "notascene/main.py");  // main.py must not be a directory

    // Loose .py files, whose extension matches in any case, become scenes with main.py, an empty
    // note.md and an assets folder. A folder holding a main.py file moves as it is. Folders
    // without one, such as ws, stay as workspaces, and other files stay put.
    ASSERT_TRUE(manager_.EnsureReady());
    auto tree = TreeSnapshot(scripts());
    EXPECT_EQ(tree, (std::map<std::string, std::string>{
                        {"notascene", "dir"},
                        {"notascene/main.py", "dir"},
                        {"readme.txt", "file:stays"},
                        {"ws", "dir"},
                        {"工作区_01", "dir"},
                        {"工作区_01/B", "dir"},
                        {"工作区_01/B/assets", "dir"},
                        {"工作区_01/B/main.py", "file:B = 2\n"},
                        {"工作区_01/B/note.md", "file:"},
                        {"工作区_01/a", "dir"},
                        {"工作区_01/a/assets", "dir"},
                        {"工作区_01/a/main.py", "file:A = 1\n"},
                        {"工作区_01/a/note.md", "file:"},
                        {"工作区_01/demo", "dir"},
                        {"工作区_01/demo/extra.txt", "file:kept"},
                        {"工作区_01/demo/main.py", "file:demo\n"},
                    }));
    // Migrated scenes are not written into the scene order; the listing adds them later.
    EXPECT_FALSE(stdfs::exists(scripts() / "工作区_01/.glyphwick-scenes.json"));
    // The default workspace counts its three migrated scenes; ws and notascene count none.
    EXPECT_EQ(manager_.List().value(),
              (std::vector<Workspace>{{"notascene", 0}, {"ws", 0}, {"工作区_01", 3}}));
}

TEST_F(Workspaces, LegacySceneNamedLikeDefaultWorkspace) {
    makeScene("工作区_01", "old\n");
    root_.Write("Scripts/x.py", "x\n");
    // The old scene named like the default workspace moves inside the new default workspace under
    // its own name, beside the migrated x.py. No side folder is made, and the workspace has no
    // main.py at its top.
    ASSERT_EQ(manager_.CurrentDir().value(), scripts() / "工作区_01");
    EXPECT_EQ(testing::ReadFile(scripts() / "工作区_01/工作区_01/main.py"), "old\n");
    EXPECT_EQ(testing::ReadFile(scripts() / "工作区_01/x/main.py"), "x\n");
    EXPECT_FALSE(stdfs::exists(scripts() / "工作区_01 旧场景"));
    EXPECT_FALSE(stdfs::exists(scripts() / "工作区_01/main.py"));
}

// A loose script's scene is named as the scene store would name it, or the page could not open it.
TEST_F(Workspaces, LegacyScriptNamesAreSceneNames) {
    root_.Write("Scripts/ spaced .py", "1");
    root_.Write("Scripts/.py", "2");
    root_.Write("Scripts/a:b.py.PY", "3");
    ASSERT_TRUE(manager_.EnsureReady());
    // Names are trimmed, a bare ".py" becomes untitled, only the last extension is stripped, and
    // the colon is dropped by normalisation.
    EXPECT_EQ(testing::ReadFile(scripts() / "工作区_01/spaced/main.py"), "1");
    EXPECT_EQ(testing::ReadFile(scripts() / "工作区_01/untitled/main.py"), "2");
    EXPECT_EQ(testing::ReadFile(scripts() / "工作区_01/ab.py/main.py"), "3");
}

TEST_F(Workspaces, LegacyMigrationTakesFreeNames) {
    makeScene("工作区_01/a", "existing\n");
    root_.Write("Scripts/a.py", "loose\n");
    makeScene("a", "dir scene\n");
    ASSERT_TRUE(manager_.EnsureReady());
    // The scene already inside the default workspace keeps its name; newcomers get the copy
    // suffix, numbered from 2.
    EXPECT_EQ(testing::ReadFile(scripts() / "工作区_01/a/main.py"), "existing\n");
    // Entries go in name order: the directory "a" before the file "a.py".
    EXPECT_EQ(testing::ReadFile(scripts() / "工作区_01/a 副本2/main.py"), "dir scene\n");
    EXPECT_EQ(testing::ReadFile(scripts() / "工作区_01/a 副本3/main.py"), "loose\n");
}

TEST_F(Workspaces, ListCountsScenes) {
    makeScene("工作区_01/one");
    makeScene("工作区_01/two");
    stdfs::create_directories(scripts() / "工作区_01/empty");
    makeScene("Beta/x");
    makeWorkspace("alpha");
    // Only folders with a main.py count as scenes, so empty adds nothing. Names sort by bytes,
    // which puts "Beta" before "alpha".
    EXPECT_EQ(manager_.List().value(),
              (std::vector<Workspace>{{"Beta", 1}, {"alpha", 0}, {"工作区_01", 2}}));
    EXPECT_EQ(ToJson(Workspace{"工作区_01", 2}).dump(), R"({"name":"工作区_01","sceneCount":2})");
}

TEST_F(Workspaces, WorkspaceDir) {
    makeWorkspace("A");
    root_.Write("Scripts/file", "");
    // The name is trimmed before lookup, and a name that normalises to nothing is refused as
    // empty.
    EXPECT_EQ(manager_.WorkspaceDir(" A ").value(), scripts() / "A");
    EXPECT_EQ(manager_.WorkspaceDir("file").error().Message(), "workspace \"file\" is not a directory");
    EXPECT_EQ(manager_.WorkspaceDir("<>").error().Message(), "workspace name is empty");
    auto missing = manager_.WorkspaceDir("missing");
    ASSERT_FALSE(missing);
    // A missing workspace reports a not-exist error that carries the system's message.
    EXPECT_TRUE(missing.error().IsNotExist());
    EXPECT_THAT(missing.error().Message(), HasSubstr("no such file or directory"));
}

TEST_F(Workspaces, ReserveWorkspaceImportTakesFreeNames) {
    ASSERT_TRUE(manager_.EnsureReady());
    const auto before = state();
    // Reserving creates the folder under the first free name, with copies numbered from 2. The
    // decorated name normalises to the default name and an empty one falls back to it, giving
    // copies 3 and 4; a free name is used as it is.
    auto first = manager_.ReserveWorkspaceImport("工作区_01");
    ASSERT_TRUE(first);
    EXPECT_EQ(first->first, "工作区_01 副本2");
    EXPECT_EQ(first->second, scripts() / "工作区_01 副本2");
    EXPECT_TRUE(stdfs::is_directory(first->second));
    EXPECT_EQ(manager_.ReserveWorkspaceImport(" <工作区_01> ").value().first, "工作区_01 副本3");
    EXPECT_EQ(manager_.ReserveWorkspaceImport("").value().first, "工作区_01 副本4");
    EXPECT_EQ(manager_.ReserveWorkspaceImport("新的").value().first, "新的");
    // Reserving never switches the current workspace or touches the state file.
    EXPECT_EQ(manager_.CurrentName().value(), "工作区_01");
    EXPECT_EQ(state(), before);
}

TEST_F(Workspaces, ConcurrentReservationsGetDistinctNames) {
    std::vector<std::string> names(6);
    {
        std::vector<std::jthread> threads;
        for (auto& name : names)
            threads.emplace_back([&] { name = manager_.ReserveWorkspaceImport("导入").value().first; });
    }
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), names.size());
}

TEST_F(Workspaces, Switch) {
    ASSERT_TRUE(manager_.EnsureReady());
    makeWorkspace("B");
    root_.Write("Scripts/file", "");
    ASSERT_TRUE(manager_.Switch(" B "));
    EXPECT_EQ(manager_.CurrentName().value(), "B");
    EXPECT_EQ(state(), stateFile("B"));

    // Failed switches leave both the current workspace and the saved name as they were.
    EXPECT_EQ(manager_.Switch("file").error().Message(), "workspace \"file\" is not a directory");
    EXPECT_TRUE(manager_.Switch("missing").error().IsNotExist());
    EXPECT_EQ(manager_.Switch("  ").error().Message(), "workspace name is empty");
    EXPECT_EQ(manager_.CurrentName().value(), "B");
    EXPECT_EQ(state(), stateFile("B"));
}

TEST_F(Workspaces, CreateNormalisesAndBecomesCurrent) {
    // The name is normalised before the folder is made, and the new workspace becomes current and
    // is saved.
    auto created = manager_.Create(" 新 <工作>:区 2 ");
    ASSERT_TRUE(created) << created.error().Message();
    EXPECT_EQ(*created, (Workspace{"新 工作区 2", 0}));
    EXPECT_TRUE(stdfs::is_directory(scripts() / "新 工作区 2"));
    EXPECT_EQ(manager_.CurrentName().value(), "新 工作区 2");
    EXPECT_EQ(state(), stateFile("新 工作区 2"));

    EXPECT_EQ(manager_.Create("新 工作区 2").error().Message(), "workspace \"新 工作区 2\" already exists");
    root_.Write("Scripts/file", "");
    // A plain file under the root counts as an existing name, so Create will not place a workspace
    // over it.
    EXPECT_EQ(manager_.Create("file").error().Message(), "workspace \"file\" already exists");
    EXPECT_EQ(manager_.Create("a\"b\\c").value().name, "abc");
}

TEST_F(Workspaces, CreateWithUnusualNames) {
    auto control = manager_.Create("ctl\x01name");
    ASSERT_TRUE(control) << control.error().Message();
    EXPECT_TRUE(stdfs::is_directory(scripts() / "ctl\x01name"));

    const auto before = TreeSnapshot(root_.Path());
    // A 300-byte name fails with the system's error and leaves both the tree and the current
    // workspace unchanged.
    auto tooLong = manager_.Create(std::string(300, 'x'));
    ASSERT_FALSE(tooLong);
    EXPECT_THAT(tooLong.error().Message(), HasSubstr("name too long"));
    EXPECT_EQ(TreeSnapshot(root_.Path()), before);
    EXPECT_EQ(manager_.CurrentName().value(), "ctl\x01name");
}

// The new workspace exists and is current even when the state file cannot be written; the error
// still reaches the caller.
TEST_F(Workspaces, CreateReportsStateSaveFailureAfterSwitching) {
    ASSERT_TRUE(manager_.EnsureReady());
    stdfs::remove_all(root_ / "config");
    // A file where config should be makes the state save fail after the folder is made and the
    // switch is done.
    root_.Write("config", "a file where the folder should be");
    auto created = manager_.Create("新");
    ASSERT_FALSE(created);
    EXPECT_THAT(created.error().Message(), HasSubstr("config"));
    EXPECT_TRUE(stdfs::is_directory(scripts() / "新"));
    EXPECT_EQ(manager_.CurrentName().value(), "新");
}

TEST(WorkspaceState, SaveAndLoad) {
    testing::TempDir dir;
    StateStore store([&]() -> Result<stdfs::path> { return dir / "config/workspace-state.json"; });
    // A missing file loads as the empty name.
    EXPECT_EQ(store.LoadCurrentWorkspace().value(), "");
    ASSERT_TRUE(store.SaveCurrentWorkspace(" 工作区\t\x01 "));
    EXPECT_EQ(testing::ReadFile(dir / "config/workspace-state.json"),
              "{\n  \"current_workspace\": \"工作区\\t\\u0001\"\n}\n");
    EXPECT_EQ(store.LoadCurrentWorkspace().value(), "工作区\t\x01");
}

TEST_F(Workspaces, Rename) {
    ASSERT_TRUE(manager_.EnsureReady());
    makeScene("工作区_01/s");
    makeWorkspace("other");

    // Renaming to the same name after trimming succeeds and keeps the saved name.
    EXPECT_EQ(manager_.Rename("工作区_01", " 工作区_01 ").value(), (Workspace{"工作区_01", 1}));
    EXPECT_EQ(state(), stateFile("工作区_01"));

    // Renaming the current workspace carries the current choice and the saved name along; renaming
    // another workspace leaves the state alone.
    EXPECT_EQ(manager_.Rename("工作区_01", "数学").value(), (Workspace{"数学", 1}));
    EXPECT_EQ(manager_.CurrentName().value(), "数学");
    EXPECT_EQ(state(), stateFile("数学"));
    EXPECT_TRUE(stdfs::exists(scripts() / "数学/s/main.py"));

    EXPECT_EQ(manager_.Rename("other", "物理").value(), (Workspace{"物理", 0}));
    EXPECT_EQ(state(), stateFile("数学"));

    EXPECT_EQ(manager_.Rename("物理", "数学").error().Message(), "workspace \"数学\" already exists");
    EXPECT_TRUE(manager_.Rename("missing", "x").error().IsNotExist());
    // A missing source is reported as not existing even when the target is the same name.
    EXPECT_TRUE(manager_.Rename("missing", "missing").error().IsNotExist());
    EXPECT_EQ(manager_.Rename("", "x").error().Message(), "workspace name is empty");
    EXPECT_EQ(manager_.Rename("x", "?").error().Message(), "workspace name is empty");
    // Failed renames create nothing.
    EXPECT_FALSE(stdfs::exists(scripts() / "x"));
}

// A file under the root is no workspace: renaming it would move it and only then fail.
TEST_F(Workspaces, RenameOfAFileFailsAndMovesNothing) {
    ASSERT_TRUE(manager_.EnsureReady());
    root_.Write("Scripts/file", "content");
    const auto before = TreeSnapshot(root_.Path());
    EXPECT_EQ(manager_.Rename("file", "moved").error().Message(), "workspace \"file\" is not a directory");
    EXPECT_EQ(TreeSnapshot(root_.Path()), before);
}

TEST_F(Workspaces, Delete) {
    ASSERT_TRUE(manager_.EnsureReady());
    makeScene("old/s");
    // The current workspace cannot be deleted, and the refusal message is fixed.
    EXPECT_EQ(manager_.Delete("工作区_01").error().Message(), "当前工作区不能删除，请先切换到其它工作区");
    EXPECT_TRUE(stdfs::exists(scripts() / "工作区_01"));
    ASSERT_TRUE(manager_.Delete(" old "));
    EXPECT_FALSE(stdfs::exists(scripts() / "old"));
    // Names are trimmed first, and deleting a workspace that does not exist counts as success.
    EXPECT_TRUE(manager_.Delete("never existed"));
    EXPECT_EQ(manager_.Delete("").error().Message(), "workspace name is empty");
}

// "." and ".." (and a NUL byte) would reach outside the workspaces root: refused, nothing touched.
TEST_F(Workspaces, DotNamesAreRefused) {
    makeScene("工作区_01/s");
    root_.Write("config/workspace-state.json", stateFile("工作区_01"));
    const auto before = TreeSnapshot(root_.Path());
    struct Case {
        std::string name, quoted;
    };
    for (const auto& [name, quoted] : std::initializer_list<Case>{
             {".", "\".\""}, {"..", "\"..\""}, {" .. ", "\"..\""}, {"<.>", "\".\""},
             {std::string("a\0b", 3), "\"a\\x00b\""}}) {
        SCOPED_TRACE(quoted);
        const auto want = "workspace name " + quoted + " is not allowed";
        EXPECT_EQ(manager_.WorkspaceDir(name).error().Message(), want);
        EXPECT_EQ(manager_.ReserveWorkspaceImport(name).error().Message(), want);
        EXPECT_EQ(manager_.Switch(name).error().Message(), want);
        EXPECT_EQ(manager_.Create(name).error().Message(), want);
        EXPECT_EQ(manager_.Rename(name, "x").error().Message(), want);
        EXPECT_EQ(manager_.Rename("工作区_01", name).error().Message(), want);
        EXPECT_EQ(manager_.Delete(name).error().Message(), want);
    }
    // Nothing under the root changes for any of these calls.
    EXPECT_EQ(TreeSnapshot(root_.Path()), before);
}

}  // namespace glyphwick::workspaces

namespace glyphwick::workspaces {

// Folders made outside the program may bear names that normalisation would change: they are listed
// under their own names and reached by them.
TEST_F(Workspaces, FoldersNamedOutsideTheRulesAreAddressedByTheirExactName) {
    for (auto name : {" w", "a:b", "工作区_01"})
        makeWorkspace(name);
    makeScene(" w/s");
    // Folders are listed under their exact names, so " w" keeps its leading space.
    EXPECT_EQ(manager_.List().value(),
              (std::vector<Workspace>{{" w", 1}, {"a:b", 0}, {"工作区_01", 0}}));
    EXPECT_EQ(manager_.WorkspaceDir(" w").value(), scripts() / " w");
    // A folder that bears the exact name given is used, so " w" is not trimmed to w.
    ASSERT_TRUE(manager_.Switch(" w"));
    EXPECT_EQ(manager_.CurrentName().value(), " w");
    EXPECT_EQ(manager_.CurrentDir().value(), scripts() / " w");
    EXPECT_FALSE(stdfs::exists(scripts() / "w"));

    // A name that breaks the rules can be renamed to one that keeps them.
    EXPECT_EQ(manager_.Rename("a:b", "ab").value(), (Workspace{"ab", 0}));
    ASSERT_TRUE(manager_.Switch("工作区_01"));
    // " w" stopped being current with the switch, so it can be deleted.
    ASSERT_TRUE(manager_.Delete(" w"));
    EXPECT_EQ(manager_.List().value(), (std::vector<Workspace>{{"ab", 0}, {"工作区_01", 0}}));
}

}  // namespace glyphwick::workspaces

namespace glyphwick::workspaces {

TEST_F(Workspaces, LeaseOfANamedWorkspace) {
    for (auto name : {"工作区_01", "其它"})
        makeWorkspace(name);
    // The lease takes the normalised name and exposes the workspace's name and folder.
    auto other = manager_.Lease("<其它>");
    ASSERT_TRUE(other) << other.error().Message();
    EXPECT_EQ(other->Name(), "其它");
    EXPECT_EQ(other->Dir(), scripts() / "其它");
    // The manager's lists stay readable while a lease is held.
    EXPECT_EQ(manager_.CurrentName().value(), "工作区_01");
    EXPECT_EQ(manager_.List().value().size(), 2u);
    // A missing workspace cannot be leased.
    EXPECT_FALSE(manager_.Lease("无此工作区"));
    EXPECT_EQ(manager_.Lease("  ").error().Message(), "workspace name is empty");
}

// While a lease lives, its workspace stays current under its name and its folder stays in place,
// however busily other threads switch, rename and delete.
TEST_F(Workspaces, LeasedWorkspaceCannotBeSwitchedRenamedOrDeleted) {
    for (auto name : {"工作区_01", "乙"})
        makeWorkspace(name);
    std::atomic<int> broken = 0;
    {
        // Holds the current workspace's lease and, after yielding to the busy thread, checks that
        // the workspace is still current under the same name and its folder still exists.
        std::jthread holder([&](std::stop_token stop) {
            while (!stop.stop_requested()) {
                auto lease = manager_.Current();
                if (!lease) {
                    ++broken;
                    continue;
                }
                std::this_thread::yield();
                if (manager_.CurrentName().value_or("") != lease->Name() || !stdfs::is_directory(lease->Dir()))
                    ++broken;
            }
        });
        // Repeatedly leases the non-default workspace and checks that its folder exists while the
        // lease is held.
        std::jthread other([&](std::stop_token stop) {
            while (!stop.stop_requested()) {
                auto lease = manager_.Lease("乙");
                if (lease && !stdfs::is_directory(lease->Dir()))
                    ++broken;
            }
        });
        // Each switch, rename, create and delete must succeed while leases are taken and released
        // around it; the switch alternates between the two leased workspaces.
        for (int i = 0; i < 120; ++i) {
            ASSERT_TRUE(manager_.Switch(i % 2 ? "工作区_01" : "乙"));
            ASSERT_TRUE(manager_.Rename("工作区_01", "甲"));
            ASSERT_TRUE(manager_.Rename("甲", "工作区_01"));
            makeWorkspace("丙");
            ASSERT_TRUE(manager_.Delete("丙"));
        }
    }
    // The jthreads were stopped and joined at the end of the block, so the count is final.
    EXPECT_EQ(broken, 0);
}

}  // namespace glyphwick::workspaces
