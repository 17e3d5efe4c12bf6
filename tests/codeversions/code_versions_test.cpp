/*
 * Tests the code version Store, which keeps each scene's history as a JSON list in kHistoryFile
 * inside the scene directory that FakeSceneDirs resolves. Create trims the note, refuses blank
 * code, stamps the version from the injected clock, caps the history at fifty entries and relabels
 * by position. List reads and sorts by createdAt, and Delete removes by id and rewrites the file.
 * Threaded tests use stores on the real clock to check that concurrent Create and Delete calls on
 * one scene lose nothing. Failure tests check that unreadable history, failed writes and scene
 * resolution errors leave the disk as it was.
 */
#include "codeversions/code_versions.h"

#include <sys/stat.h>

#include <algorithm>
#include <thread>

#include <gtest/gtest.h>

#include "support/fake_scene_dirs.h"
#include "support/file_size_limit.h"
#include "support/fixed_workspace.h"
#include "support/temp_app_root.h"
#include "support/tree_snapshot.h"

namespace glyphwick::codeversions {
namespace {

using namespace std::chrono_literals;
using testing::ReadFile;
using testing::WriteFile;

using testing::FakeSceneDirs;
using testing::SteppingClock;

// Each test gets a fresh temporary root. The lambda reads the fixture's clock on every call, so
// setting clock.step or clock.next inside a test changes the stamps of later Creates.
class CodeVersions : public ::testing::Test {
protected:
    testing::TempDir root;
    FakeSceneDirs scenes{root.Path()};
    SteppingClock clock;
    // Declared after root, scenes and clock, so all three are constructed before store is built
    // from them.
    Store store{scenes, [this] { return clock(); }};

    std::filesystem::path history(std::string_view scene = "示例函数图") const {
        return root.Path() / scene / kHistoryFile;
    }
    std::vector<std::string> labels(const std::vector<Version>& versions) const {
        std::vector<std::string> out;
        for (const auto& v : versions)
            out.push_back(v.label + ":" + v.note);
        return out;
    }
};

TEST_F(CodeVersions, FirstVersionIsWrittenInTheFileLayout) {
    // createdAt equals the id cut to milliseconds, as the two expected values show.
    auto created = store.Create("示例函数图", "  调整坐标轴\n", "print(1)\n  ");
    ASSERT_TRUE(created) << created.error().Message();
    EXPECT_EQ(created->id, "1765000000123456789");
    EXPECT_EQ(created->createdAt, 1765000000123);
    EXPECT_EQ(created->label, "版本01");
    EXPECT_EQ(created->note, "调整坐标轴");
    EXPECT_EQ(created->code, "print(1)\n  ");  // code is kept exactly
    // The history is pretty-printed with two-space indents, keys in the fixed order id, label,
    // note, code, createdAt, and a trailing newline.
    EXPECT_EQ(ReadFile(history()),
              "[\n"
              "  {\n"
              "    \"id\": \"1765000000123456789\",\n"
              "    \"label\": \"版本01\",\n"
              "    \"note\": \"调整坐标轴\",\n"
              "    \"code\": \"print(1)\\n  \",\n"
              "    \"createdAt\": 1765000000123\n"
              "  }\n"
              "]\n");
    struct stat st {};
    ASSERT_EQ(::stat(history().c_str(), &st), 0);
    // Only the permission bits are compared.
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    EXPECT_EQ(store.List("示例函数图").value(), std::vector<Version>{*created});
}

TEST_F(CodeVersions, BlankNoteGetsTheDefault) {
    for (std::string_view note : {"", "   ", "\u3000\t\n"})
        EXPECT_EQ(store.Create("s", note, "x = 1").value().note, "AI 优化版本") << note;
}

TEST_F(CodeVersions, BlankCodeIsRefusedWithoutTouchingTheDisk) {
    for (std::string_view code : {"", " \n\t", "\u3000"}) {
        auto created = store.Create("新场景", "note", code);
        ASSERT_FALSE(created);
        EXPECT_EQ(created.error().Message(), "版本代码为空，已取消保存");
    }
    // The blank code is refused before the scene directory would be created.
    EXPECT_FALSE(std::filesystem::exists(root / "新场景"));
}

TEST_F(CodeVersions, FiftyFirstVersionDropsTheOldest) {
    for (int i = 1; i <= 50; ++i)
        ASSERT_TRUE(store.Create("s", "v" + std::to_string(i), "code"));
    // With fifty stored, the oldest (v1) is dropped and the labels are renumbered by position: v2
    // takes the first label and the new version the fiftieth.
    auto created = store.Create("s", "v51", "code");
    ASSERT_TRUE(created);
    EXPECT_EQ(created->label, "版本50");
    auto versions = store.List("s").value();
    ASSERT_EQ(versions.size(), 50u);
    EXPECT_EQ(versions.front().label + versions.front().note, "版本01v2");
    EXPECT_EQ(versions[48].label + versions[48].note, "版本49v50");
    EXPECT_EQ(versions.back(), *created);
}

TEST_F(CodeVersions, VersionsWithinOneMillisecondKeepTheirOrder) {
    // With a 1ns step, all three versions fall in one millisecond. Their createdAt values tie
    // while the ids still differ, and creation order survives the sort.
    clock.step = 1ns;
    for (auto note : {"a", "b", "c"})
        ASSERT_TRUE(store.Create("s", note, "code"));
    auto versions = store.List("s").value();
    EXPECT_EQ(labels(versions), (std::vector<std::string>{"版本01:a", "版本02:b", "版本03:c"}));
    EXPECT_EQ(versions[0].createdAt, versions[2].createdAt);
    EXPECT_NE(versions[0].id, versions[1].id);
}

TEST_F(CodeVersions, DeleteRelabelsTheRest) {
    std::vector<Version> made;
    for (auto note : {"a", "b", "c"})
        made.push_back(store.Create("s", note, "code").value());
    // Removing the middle version renumbers c to the second label.
    auto rest = store.Delete("s", made[1].id);
    ASSERT_TRUE(rest);
    EXPECT_EQ(labels(*rest), (std::vector<std::string>{"版本01:a", "版本02:c"}));
    EXPECT_EQ(labels(store.List("s").value()), labels(*rest));

    // An unknown id is not an error; the list comes back unchanged.
    auto unknown = store.Delete("s", "12345");
    EXPECT_EQ(labels(unknown.value()), labels(*rest));
}

TEST_F(CodeVersions, DeleteWritesTheFileEvenWhenItWasMissing) {
    // Unlike List, Delete writes an empty list even when no history file existed.
    EXPECT_TRUE(store.Delete("s", "1").value().empty());
    EXPECT_EQ(ReadFile(history("s")), "[]\n");
}

TEST_F(CodeVersions, ListOfAMissingSceneCreatesNothing) {
    EXPECT_TRUE(store.List("空场景").value().empty());
    EXPECT_FALSE(std::filesystem::exists(root / "空场景"));
}

TEST_F(CodeVersions, SimultaneousCreatesKeepBothVersions) {
    // Uses the default clock. Each jthread joins at the end of the inner block, so the list is
    // read only after both Creates finish; thirty rounds give the race room to show.
    Store realTime(scenes);
    for (int round = 0; round < 30; ++round) {
        const auto scene = "s" + std::to_string(round);
        {
            std::jthread a([&] { EXPECT_TRUE(realTime.Create(scene, "a", "a = 1")); });
            std::jthread b([&] { EXPECT_TRUE(realTime.Create(scene, "b", "b = 1")); });
        }
        auto kept = realTime.List(scene).value();
        std::vector<std::string> notes;
        for (const auto& v : kept)
            notes.push_back(v.note);
        std::ranges::sort(notes);
        ASSERT_EQ(notes, (std::vector<std::string>{"a", "b"})) << "round " << round;
    }
}

TEST_F(CodeVersions, CreateRacingDeleteNeverRevivesTheDeleted) {
    Store realTime(scenes);
    for (int round = 0; round < 30; ++round) {
        const auto scene = "s" + std::to_string(round);
        // Whichever of the remove and the create runs first, only "new" must remain, renumbered to
        // the first label.
        auto doomed = realTime.Create(scene, "doomed", "x = 1").value();
        {
            std::jthread remover([&] { EXPECT_TRUE(realTime.Delete(scene, doomed.id)); });
            std::jthread creator([&] { EXPECT_TRUE(realTime.Create(scene, "new", "y = 1")); });
        }
        auto kept = realTime.List(scene).value();
        ASSERT_EQ(kept.size(), 1u) << "round " << round;
        EXPECT_EQ(kept[0].note, "new");
        EXPECT_EQ(kept[0].label, "版本01");
    }
}

TEST_F(CodeVersions, BlankFileIsAnEmptyHistory) {
    for (std::string_view blank : {"", " \n\t\r\n"}) {
        // Empty and whitespace-only files both count as an empty history that Create can extend.
        WriteFile(history("s"), blank);
        EXPECT_TRUE(store.List("s").value().empty());
        EXPECT_EQ(store.Create("s", "first", "code").value().label, "版本01");
        EXPECT_EQ(store.List("s").value().size(), 1u);
    }
}

TEST_F(CodeVersions, StoredOrderIsRepairedByCreationTime) {
    // ids 1 and 2 share createdAt 100, so the stable sort keeps them in file order; the extra key
    // is ignored.
    WriteFile(history("s"),
              R"([{"id":"3","label":"版本01","note":"late","code":"c","createdAt":300},
                  {"id":"1","label":"版本02","note":"early","code":"c","createdAt":100,"extra":true},
                  {"id":"2","label":"版本09","note":"same","code":"c","createdAt":100}])");
    // Listing sorts (stably) but leaves labels as stored.
    EXPECT_EQ(labels(store.List("s").value()),
              (std::vector<std::string>{"版本02:early", "版本09:same", "版本01:late"}));
    // A clock set back sorts the new version first; it is returned with that label.
    clock.next = std::chrono::system_clock::time_point(50ms);
    EXPECT_EQ(store.Create("s", "new", "code").value().label, "版本01");
    EXPECT_EQ(labels(store.List("s").value()),
              (std::vector<std::string>{"版本01:new", "版本02:early", "版本03:same", "版本04:late"}));
}

TEST_F(CodeVersions, UnreadableHistoryFailsAndIsKept) {
    struct Case { std::string_view content, message; };
    // Version indices in messages count from 1. The "[{" case has parser-specific detail, so only
    // the message prefix is compared.
    for (auto [content, message] : std::initializer_list<Case>{
             {"[{", "读取 AI 优化历史失败: "},
             {"{\"id\":\"1\"}", "读取 AI 优化历史失败: the history is not a list"},
             {"[1]", "读取 AI 优化历史失败: version 1 is not an object"},
             {"[{\"createdAt\":\"soon\"}]", "读取 AI 优化历史失败: version 1: createdAt is not an integer"},
             {"[{},{\"note\":7}]", "读取 AI 优化历史失败: version 2: note is not a string"}}) {
        WriteFile(history("s"), content);
        // Snapshots taken before and after prove that none of the three calls wrote anything once
        // the read failed.
        auto before = testing::TreeSnapshot(root.Path());
        auto list = store.List("s");
        auto created = store.Create("s", "n", "code");
        auto deleted = store.Delete("s", "1");
        for (const Error* e : {&list.error(), &created.error(), &deleted.error()})
            EXPECT_TRUE(e->Message().starts_with(message)) << e->Message();
        EXPECT_EQ(testing::TreeSnapshot(root.Path()), before) << content;
    }
}

TEST_F(CodeVersions, FailedWriteKeepsThePreviousHistory) {
    ASSERT_TRUE(store.Create("s", "kept", "x = 1"));
    auto before = ReadFile(history("s"));
    {
        // Caps file size at the current history plus 100 bytes, so the 4096-byte code cannot be
        // written. The limit ends with this scope, before the file is read back.
        testing::FileSizeLimit limit(before.size() + 100);
        auto created = store.Create("s", "too big", std::string(4096, 'x'));
        ASSERT_FALSE(created);
        EXPECT_NE(created.error().Message().find("too large"), std::string::npos) << created.error().Message();
    }
    EXPECT_EQ(ReadFile(history("s")), before);
    // A single entry means the failed write left only the history file in the scene directory.
    EXPECT_EQ(testing::TreeSnapshot(root / "s").size(), 1u);  // no temporary file left behind
}

TEST_F(CodeVersions, SceneResolutionErrorsPassThrough) {
    // The scene lookup is made to fail, and each operation must return that error text verbatim.
    scenes.FailWith("工作区不可用");
    EXPECT_EQ(store.List("s").error().Message(), "工作区不可用");
    EXPECT_EQ(store.Create("s", "", "code").error().Message(), "工作区不可用");
    EXPECT_EQ(store.Delete("s", "1").error().Message(), "工作区不可用");
}

}  // namespace
}  // namespace glyphwick::codeversions
