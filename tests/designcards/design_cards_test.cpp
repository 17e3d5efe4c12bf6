/*
 * Exercises the design card Store against scene folders under a temporary root, where each card is
 * a folder in the scene's kCardsDir holding a meta JSON file, a plan file, an SVG file and a JSON
 * list of versions. Tests create, read, update, delete and version cards through the Store, then
 * inspect the files directly or plant hand-written and damaged folders to see how listing,
 * numbering and reads treat them. Most tests use the fixture's stepping clock so timestamps are
 * fixed; the concurrency test builds a store without it.
 */
#include "designcards/design_cards.h"

#include <unistd.h>

#include <algorithm>
#include <functional>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/fake_scene_dirs.h"
#include "support/temp_app_root.h"
#include "support/tree_snapshot.h"

namespace glyphwick::designcards {
namespace {

namespace stdfs = std::filesystem;
using testing::ReadFile;
using testing::WriteFile;

class DesignCards : public ::testing::Test {
protected:
    testing::TempDir root;
    testing::FakeSceneDirs scenes{root.Path()};
    testing::SteppingClock clock;
    // With the stepping clock the first card is stamped 1765000000123, and each later store write
    // is expected to stamp 1000 more.
    Store store{scenes, [this] { return clock(); }};

    // The store's files for scene s are expected under root/s, so this is where a scene's card
    // folders land.
    stdfs::path cards(std::string_view scene = "s") const { return root.Path() / scene / kCardsDir; }
    // A card folder written by hand, as another writer or an older build might leave it.
    void writeCard(std::string_view dirName, std::string_view id, int order, std::string_view title = "t") {
        auto dir = cards() / dirName;
        WriteFile(dir / kMetaFile, fmt::format(R"({{"id":"{}","createdAt":1,"updatedAt":2,"title":"{}","order":{}}})",
                                               id, title, order));
        WriteFile(dir / kPlanFile, "plan\n");
        WriteFile(dir / kSvgFile, "<svg/>\n");
    }
    // Card ids in List order; a List failure is reported and then treated as an empty list.
    std::vector<std::string> ids(std::string_view scene = "s") {
        auto listed = store.List(scene);
        EXPECT_TRUE(listed) << listed.error().Message();
        std::vector<std::string> out;
        for (const auto& c : listed.value_or(std::vector<Card>{}))
            out.push_back(c.meta.id);
        return out;
    }
};

TEST_F(DesignCards, CreateWritesTheCardLayout) {
    // Title, plan and SVG all carry surrounding blanks and line breaks, and the SVG holds an
    // ideographic space inside that must survive trimming.
    auto created = store.Create("s", "  正弦函数 \n", "\n  x = linspace()\n", " <svg>\u3000</svg>\n\n");
    ASSERT_TRUE(created) << created.error().Message();
    // The first card in an empty scene gets id card-001, order 1 and equal created and updated
    // times.
    EXPECT_EQ(created->meta, (Meta{"card-001", 1765000000123, 1765000000123, "正弦函数", 1}));
    EXPECT_EQ(created->plan, "x = linspace()");
    EXPECT_EQ(created->svg, "<svg>\u3000</svg>");

    const auto dir = cards() / "card-001";
    // Meta is written with keys in this fixed order, a two-space indent and a trailing newline;
    // the plan and SVG files hold the trimmed text plus one line feed.
    EXPECT_EQ(ReadFile(dir / kMetaFile),
              "{\n"
              "  \"id\": \"card-001\",\n"
              "  \"createdAt\": 1765000000123,\n"
              "  \"updatedAt\": 1765000000123,\n"
              "  \"title\": \"正弦函数\",\n"
              "  \"order\": 1\n"
              "}\n");
    EXPECT_EQ(ReadFile(dir / kPlanFile), "x = linspace()\n");
    EXPECT_EQ(ReadFile(dir / kSvgFile), "<svg>\u3000</svg>\n");
    // A new card starts with an empty version list file.
    EXPECT_EQ(ReadFile(dir / kVersionsFile), "[]\n");
    EXPECT_TRUE(store.ListVersions("s", "card-001").value().empty());

    // Read back, the texts are the files as they are, line feed included.
    auto read = store.Get("s", "card-001").value();
    EXPECT_EQ(read.meta, created->meta);
    EXPECT_EQ(read.plan, "x = linspace()\n");
    // ToJson flattens the meta fields, then plan and svg, into one object in that key order.
    EXPECT_EQ(ToJson(read).dump(),
              R"({"id":"card-001","createdAt":1765000000123,"updatedAt":1765000000123,"title":"正弦函数",)"
              R"("order":1,"plan":"x = linspace()\n","svg":"<svg>)" "\u3000" R"(</svg>\n"})");
}

TEST_F(DesignCards, BlankTitleBecomesTheID) {
    ASSERT_TRUE(store.Create("s", "a", "p", "v"));
    // A title of only ASCII and ideographic whitespace falls back to the new card's id, card-002
    // since card-001 exists.
    EXPECT_EQ(store.Create("s", " \u3000\n", "p", "v").value().meta.title, "card-002");
}

TEST_F(DesignCards, NextCardID) {
    struct Case {
        std::vector<std::string> existing;
        std::string want;
    };
    // Only folder names count, not their contents: card-01, card-0010 and card-0099 are ignored
    // while card-1000 is counted, and the next id is the largest counted number plus one, compared
    // as numbers, as card-998 against card-1000 shows, never a gap such as card-002.
    for (const auto& [existing, want] : std::initializer_list<Case>{
             {{}, "card-001"},
             {{"card-001", "card-003"}, "card-004"},
             {{"card-01", "card-0010", "card-abc", "notes"}, "card-001"},
             {{"card-002", "card-0099"}, "card-003"},
             {{"card-999"}, "card-1000"},
             {{"card-1000", "card-998"}, "card-1001"},
         }) {
        testing::TempDir other;
        testing::FakeSceneDirs otherScenes{other.Path()};
        // Each case gets its own root and store so folders from earlier cases do not count.
        Store fresh(otherScenes);
        for (const auto& name : existing)
            stdfs::create_directories(other.Path() / "s" / kCardsDir / name);
        auto created = fresh.Create("s", "", "p", "v");
        ASSERT_TRUE(created) << created.error().Message();
        EXPECT_EQ(created->meta.id, want) << ::testing::PrintToString(existing);
    }
}

TEST_F(DesignCards, DeletingTheHighestCardFreesItsNumber) {
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(store.Create("s", "", "p", "v"));
    ASSERT_TRUE(store.Delete("s", "card-002"));
    // Deleting card-002 leaves card-003 as the highest, so the next id is card-004, not the freed
    // number.
    EXPECT_EQ(store.Create("s", "", "p", "v").value().meta.id, "card-004");
    ASSERT_TRUE(store.Delete("s", "card-004"));
    EXPECT_FALSE(stdfs::exists(cards() / "card-004"));
    // With card-004 deleted the highest is card-003 again, so that number is handed out a second
    // time.
    EXPECT_EQ(store.Create("s", "", "p", "v").value().meta.id, "card-004");
    EXPECT_TRUE(store.Delete("s", "card-404")) << "a missing card counts as deleted";
    EXPECT_EQ(ids(), (std::vector<std::string>{"card-001", "card-003", "card-004"}));
}

TEST_F(DesignCards, ListOrdersByOrderThenID) {
    writeCard("card-003", "card-003", 1);
    writeCard("card-001", "card-001", 2);
    writeCard("card-002", "card-002", 1);
    writeCard("card-01", "card-01", 0);  // not a card number, but a card all the same
    // Sorted by order, then by id as text: card-002 and card-003 share order 1, and card-01 with
    // order 0 leads though its name is not a card number.
    EXPECT_EQ(ids(), (std::vector<std::string>{"card-01", "card-002", "card-003", "card-001"}));
    // The next order follows the largest.
    EXPECT_EQ(store.Create("s", "", "p", "v").value().meta.order, 3);
}

TEST_F(DesignCards, FolderWithoutAReadableCardIsLeftOut) {
    struct Case {
        std::string name;
        std::function<void(const stdfs::path&)> spoil;
    };
    for (const auto& [name, spoil] : std::initializer_list<Case>{
             {"empty folder",
              [](const stdfs::path& dir) {
                  stdfs::remove_all(dir);
                  stdfs::create_directories(dir);
              }},
             {"meta not JSON", [](const stdfs::path& dir) { WriteFile(dir / kMetaFile, "{"); }},
             {"meta a list", [](const stdfs::path& dir) { WriteFile(dir / kMetaFile, "[]"); }},
             {"order a string", [](const stdfs::path& dir) { WriteFile(dir / kMetaFile, R"({"order":"1"})"); }},
             {"no plan", [](const stdfs::path& dir) { stdfs::remove(dir / kPlanFile); }},
             {"no preview", [](const stdfs::path& dir) { stdfs::remove(dir / kSvgFile); }},
         }) {
        // Each case starts from two good cards and damages only the second.
        stdfs::remove_all(cards());
        writeCard("card-001", "card-001", 1);
        writeCard("card-002", "card-002", 2);
        spoil(cards() / "card-002");
        // A card missing any of its files, or whose meta is not a JSON object or has a string
        // order, is left out of List and Get fails for it.
        EXPECT_EQ(ids(), std::vector<std::string>{"card-001"}) << name;
        EXPECT_FALSE(store.Get("s", "card-002")) << name;
        // The broken folder keeps its number, so no new card is written into it.
        EXPECT_EQ(store.Create("s", "", "p", "v").value().meta.id, "card-003") << name;
    }
}

TEST_F(DesignCards, ReadErrorsCarryTheirMessages) {
    writeCard("card-001", "card-001", 1);
    // Overwriting meta with bad JSON makes Get fail with the meta-read prefix followed by the
    // parser's message.
    WriteFile(cards() / "card-001" / kMetaFile, "{nope");
    auto got = store.Get("s", "card-001");
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().Message().starts_with("读取 design card meta 失败: ")) << got.error().Message();

    WriteFile(cards() / "card-001" / kVersionsFile, "[{");
    auto versions = store.ListVersions("s", "card-001");
    ASSERT_FALSE(versions);
    EXPECT_TRUE(versions.error().Message().starts_with("读取 design card 版本失败: ")) << versions.error().Message();
}

TEST_F(DesignCards, IDMustBeOneComponent) {
    ASSERT_TRUE(store.Create("s", "", "p", "v"));
    // A plan file in the scene folder, one level above the cards folder, gives an id that climbed
    // out a file to read or replace.
    WriteFile(root.Path() / "s" / kPlanFile, "outside\n");
    const auto before = testing::TreeSnapshot(root.Path());
    // Each id is empty, a dot name, holds a separator of either kind or is absolute, and every
    // operation must refuse it.
    for (std::string_view id : {"", ".", "..", "../card-001", "card-001/..", "a\\b", "/etc"}) {
        EXPECT_FALSE(store.Get("s", id)) << id;
        EXPECT_FALSE(store.UpdatePlan("s", id, "x")) << id;
        EXPECT_FALSE(store.UpdateContent("s", id, "t", "x", "y")) << id;
        EXPECT_FALSE(store.Delete("s", id)) << id;
        EXPECT_FALSE(store.ListVersions("s", id)) << id;
        EXPECT_FALSE(store.CreateVersion("s", id, "n", "x", "y")) << id;
    }
    // Comparing the whole tree shows that no refused call created, changed or removed anything.
    EXPECT_EQ(testing::TreeSnapshot(root.Path()), before);
}

TEST_F(DesignCards, ReadsCreateNothing) {
    // A scene with no folder lists as empty and yields no versions, Get still fails, and none of
    // these creates the scene folder.
    EXPECT_TRUE(ids("无卡片").empty());
    EXPECT_FALSE(store.Get("无卡片", "card-001"));
    EXPECT_TRUE(store.ListVersions("无卡片", "card-001").value().empty());
    EXPECT_FALSE(stdfs::exists(root / "无卡片"));
}

TEST_F(DesignCards, UpdatePlanKeepsTheRest) {
    auto created = store.Create("s", "标题", "old", "<svg/>").value();
    auto updated = store.UpdatePlan("s", "card-001", "  new plan \n");
    ASSERT_TRUE(updated) << updated.error().Message();
    EXPECT_EQ(updated->plan, "new plan");
    EXPECT_EQ(updated->svg, "<svg/>\n");  // as read
    EXPECT_EQ(updated->meta.createdAt, created.meta.createdAt);
    // Only updatedAt moves, by the clock's 1000 step; the title and creation time stay as created.
    EXPECT_EQ(updated->meta.updatedAt, created.meta.updatedAt + 1000);
    EXPECT_EQ(updated->meta.title, "标题");
    EXPECT_EQ(ReadFile(cards() / "card-001" / kPlanFile), "new plan\n");
    EXPECT_EQ(store.Get("s", "card-001").value().meta, updated->meta);
}

TEST_F(DesignCards, UpdateContentTitleFallsBack) {
    ASSERT_TRUE(store.Create("s", "旧标题", "p", "v"));
    // A blank new title keeps the stored one, while a non-blank title and the SVG are trimmed.
    EXPECT_EQ(store.UpdateContent("s", "card-001", " ", "p2", "v2").value().meta.title, "旧标题");
    EXPECT_EQ(store.UpdateContent("s", "card-001", " 新标题 ", "p3", " v3 ").value().svg, "v3");
    EXPECT_EQ(store.Get("s", "card-001").value().meta.title, "新标题");
    writeCard("card-002", "card-002", 1, "");
    // When the stored title is empty too, the id is used.
    EXPECT_EQ(store.UpdateContent("s", "card-002", "", "p", "v").value().meta.title, "card-002");
}

// Readers and other links to a card file keep the old content; the file is replaced, not rewritten.
TEST_F(DesignCards, CardFilesAreReplacedWhole) {
    ASSERT_TRUE(store.Create("s", "t", "old plan", "<svg>old</svg>"));
    const auto dir = cards() / "card-001";
    for (auto file : {kPlanFile, kSvgFile, kMetaFile, kVersionsFile})
        ASSERT_EQ(::link((dir / file).c_str(), (root.Path() / ("held-" + std::string(file))).c_str()), 0) << file;
    const auto held = testing::TreeSnapshot(root.Path());
    ASSERT_TRUE(store.UpdateContent("s", "card-001", "new", "new plan", "<svg>new</svg>"));
    ASSERT_TRUE(store.CreateVersion("s", "card-001", "n", "new plan", "<svg>new</svg>"));
    auto after = testing::TreeSnapshot(root.Path());
    for (auto file : {kPlanFile, kSvgFile, kMetaFile, kVersionsFile}) {
        auto key = "held-" + std::string(file);
        // The held links still match the snapshot taken before the updates.
        EXPECT_EQ(after[key], held.at(key)) << file;
    }
    EXPECT_EQ(ReadFile(dir / kPlanFile), "new plan\n");
}

TEST_F(DesignCards, FiftyFirstVersionPushesOutTheOldest) {
    ASSERT_TRUE(store.Create("s", "", "p", "v"));
    for (int i = 1; i <= 50; ++i)
        ASSERT_TRUE(store.CreateVersion("s", "card-001", "v" + std::to_string(i), "p", "v"));
    // With the list already at 50 entries, the 51st call drops the oldest, so the new version is
    // labelled by its position, 版本50, and its plan and svg are trimmed.
    auto created = store.CreateVersion("s", "card-001", "v51", " plan ", "\n<svg/>");
    ASSERT_TRUE(created) << created.error().Message();
    EXPECT_EQ(created->label, "版本50");
    EXPECT_EQ(created->plan, "plan");
    EXPECT_EQ(created->svg, "<svg/>");
    EXPECT_EQ(created->id, "1765000051123456789");
    EXPECT_EQ(created->createdAt, 1765000051123);
    auto versions = store.ListVersions("s", "card-001").value();
    ASSERT_EQ(versions.size(), 50u);
    // Labels are renumbered from 版本01 after the drop, so the former second version, note v2, now
    // carries 版本01.
    EXPECT_EQ(versions.front().label + versions.front().note, "版本01v2");
    EXPECT_EQ(versions[48].label + versions[48].note, "版本49v50");
    EXPECT_EQ(versions.back(), *created);
}

TEST_F(DesignCards, VersionFileLayoutAndBlankNote) {
    ASSERT_TRUE(store.Create("s", "", "p", "v"));
    auto created = store.CreateVersion("s", "card-001", " \u3000", "p", "v").value();
    // A blank note is replaced by a fixed default note.
    EXPECT_EQ(created.note, "AI 优化设计卡版本");
    // Versions are written as a JSON array with keys id, label, note, plan, svg and createdAt in
    // that order, a two-space indent and a final newline.
    EXPECT_EQ(ReadFile(cards() / "card-001" / kVersionsFile),
              "[\n"
              "  {\n"
              "    \"id\": \"1765000001123456789\",\n"
              "    \"label\": \"版本01\",\n"
              "    \"note\": \"AI 优化设计卡版本\",\n"
              "    \"plan\": \"p\",\n"
              "    \"svg\": \"v\",\n"
              "    \"createdAt\": 1765000001123\n"
              "  }\n"
              "]\n");
}

TEST_F(DesignCards, ListingVersionsSortsAndRelabels) {
    writeCard("card-001", "card-001", 1);
    WriteFile(cards() / "card-001" / kVersionsFile,
              R"([{"id":"3","label":"版本07","note":"late","createdAt":300},
                  {"id":"1","label":"x","note":"early","createdAt":100},
                  {"id":"2","note":"same","createdAt":100}])");
    std::vector<std::string> got;
    auto versions = store.ListVersions("s", "card-001").value();
    for (const auto& v : versions)
        got.push_back(v.label + ":" + v.note);
    // Listing sorts by createdAt, with the tie here falling to id 1 before id 2, drops stored
    // labels and numbers them again from 版本01, and accepts an entry with no label.
    EXPECT_EQ(got, (std::vector<std::string>{"版本01:early", "版本02:same", "版本03:late"}));
    // An empty or whitespace-only versions file lists as no versions rather than a parse error.
    for (std::string_view blank : {"", " \n"}) {
        WriteFile(cards() / "card-001" / kVersionsFile, blank);
        EXPECT_TRUE(store.ListVersions("s", "card-001").value().empty());
    }
}

TEST_F(DesignCards, VersionOfADeletedCardIsRefused) {
    auto created = store.CreateVersion("s", "card-009", "n", "p", "v");
    ASSERT_FALSE(created);
    // A version for a card that does not exist is refused with the id in the message, and no cards
    // folder is made for it.
    EXPECT_EQ(created.error().Message(), "design card 不存在: card-009");
    EXPECT_FALSE(stdfs::exists(cards()));
}

TEST_F(DesignCards, SimultaneousWritesKeepEveryVersionAndCard) {
    Store realTime(scenes);
    ASSERT_TRUE(realTime.Create("s", "", "p", "v"));
    for (int round = 0; round < 30; ++round) {
        {
            // Each round runs two version writes and two card creations at once; the jthreads join
            // at the closing brace before anything is counted.
            std::jthread a([&] { EXPECT_TRUE(realTime.CreateVersion("s", "card-001", "a", "p", "v")); });
            std::jthread b([&] { EXPECT_TRUE(realTime.CreateVersion("s", "card-001", "b", "p", "v")); });
            std::jthread c([&] { EXPECT_TRUE(realTime.Create("s", "", "p", "v")); });
            std::jthread d([&] { EXPECT_TRUE(realTime.Create("s", "", "p", "v")); });
        }
        auto versions = realTime.ListVersions("s", "card-001").value();
        // Versions grow by two per round until kMaxVersions caps them, so no simultaneous write
        // may lose another's entry.
        ASSERT_EQ(versions.size(), std::min<std::size_t>(2 * (round + 1), kMaxVersions)) << "round " << round;
        // Cards grow by two each round on top of the first, 3 after round 0, so no two creations
        // may take the same id.
        ASSERT_EQ(realTime.List("s").value().size(), 1u + 2 * (round + 1)) << "round " << round;
    }
}

}  // namespace
}  // namespace glyphwick::designcards
