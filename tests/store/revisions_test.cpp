/*
 * Tests the revision numbers that Revisions hands out for each part of a scene, and how Store uses
 * them so that a reader gets back only the parts it does not already hold. SceneRevisions builds a
 * scene folder by hand and asks a Revisions object directly. StoreRevisions goes through a Store
 * bound to one fixed workspace, with the scene created in SetUp and every read made under a fresh
 * workspace lease. The checks cover four things: numbers stay put while the files stay put; any
 * change, write or Forget yields a higher number; two saves never share a number; and a reader
 * always gets a revision together with the exact text that revision names.
 */
#include "store/revisions.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "store/scene_store.h"
#include "support/fixed_workspace.h"
#include "support/temp_app_root.h"

namespace glyphwick::store {
namespace {

namespace stdfs = std::filesystem;
using testing::WriteFile;

class SceneRevisions : public ::testing::Test {
protected:
    testing::TempAppRoot root;
    stdfs::path ws = root / "Scripts/工作区_01";
    stdfs::path scene = ws / "圆";
    // One object per fixture instance, so every Current, Written and Forget call in a test draws
    // on the same counter and their results can be compared.
    Revisions revisions;

    // The cases below show that note.md and everything under assets belong to the Note part, while
    // main.py is the Script part.
    void SetUp() override {
        WriteFile(scene / "main.py", "x = 1\n");
        WriteFile(scene / "note.md", "# 圆\n");
        stdfs::create_directories(scene / "assets");
    }
};

TEST_F(SceneRevisions, StayWhileTheFilesStayAndMoveOnWithAnyChange) {
    const auto script = revisions.Current(scene, ScenePart::Script);
    const auto note = revisions.Current(scene, ScenePart::Note);
    EXPECT_NE(script, note) << "one counter for every part of every scene";
    EXPECT_EQ(revisions.Current(scene, ScenePart::Script), script);
    EXPECT_EQ(revisions.Current(scene, ScenePart::Note), note);

    // Changes made by another program, each noticed by the part it belongs to only.
    struct Case {
        const char* what;
        stdfs::path file;
        const char* content;
        ScenePart changed;
    };
    // Keeps the last revision seen for each part, so each case can check that the part it did not
    // touch still reports that value.
    std::map<ScenePart, std::int64_t> held{{ScenePart::Script, script}, {ScenePart::Note, note}};
    // The largest revision handed out so far: each change must yield a number above it, not merely
    // above its own part's previous value, which is what a single counter shared by all parts
    // gives.
    std::int64_t highest = std::max(script, note);
    // Each edit also changes the file's length, and the picture case adds a file under assets,
    // which counts as a change to the note.
    for (const auto& c : {Case{"script edited", scene / "main.py", "x = 2  # longer\n", ScenePart::Script},
                          Case{"note edited", scene / "note.md", "# 圆与切线\n", ScenePart::Note},
                          Case{"picture added", scene / "assets/001-a.png", "png", ScenePart::Note}}) {
        WriteFile(c.file, c.content);
        // The part the case leaves alone, whose revision must not move.
        const auto other = c.changed == ScenePart::Script ? ScenePart::Note : ScenePart::Script;
        const auto now = revisions.Current(scene, c.changed);
        EXPECT_GT(now, highest) << c.what;
        EXPECT_EQ(revisions.Current(scene, other), held[other]) << c.what;
        // Both the changed part's held value and the running maximum move to the new number before
        // the next case.
        held[c.changed] = highest = now;
    }
    // Taking a file away from assets moves the note's revision too, just as adding one did.
    stdfs::remove(scene / "assets/001-a.png");
    EXPECT_GT(revisions.Current(scene, ScenePart::Note), highest) << "picture removed";
}

TEST_F(SceneRevisions, AWriteAlwaysTakesANewOneAndAForgottenSceneStartsAgainHigher) {
    const auto first = revisions.Current(scene, ScenePart::Script);
    // Unchanged files, as when a save writes the text the file already held.
    const auto written = revisions.Written(scene, ScenePart::Script);
    // Written returns a higher number even though nothing on disk changed, and Current then keeps
    // reporting that number instead of the old one.
    EXPECT_GT(written, first);
    EXPECT_EQ(revisions.Current(scene, ScenePart::Script), written);
    // Forget drops what is known of the scene, but the counter is not reset, so the next Current
    // still comes out above every number given before.
    revisions.Forget(scene);
    EXPECT_GT(revisions.Current(scene, ScenePart::Script), written);
}

// FixedWorkspace always answers ws, and SetUp creates the scene 圆 through the Store, so each test
// starts from a scene the store itself made.
class StoreRevisions : public ::testing::Test {
protected:
    testing::TempAppRoot root;
    stdfs::path ws = root / "Scripts/工作区_01";
    testing::FixedWorkspace workspaces{ws};
    Store store{workspaces};

    void SetUp() override {
        stdfs::create_directories(ws);
        auto created = store.CreateScript("圆");
        ASSERT_TRUE(created) << created.error().Message();
    }
    // Takes a new lease on the current workspace for each read and passes the revisions the caller
    // already holds; the default, empty KnownRevisions makes the read return both the code and the
    // note.
    SceneDocument read(const KnownRevisions& known = {}) {
        auto lease = workspaces.Current().value();
        return store.ReadScene(lease, "圆", known).value();
    }
};

TEST_F(StoreRevisions, AReaderGetsOnlyThePartsWhoseRevisionItDoesNotHold) {
    ASSERT_TRUE(store.SaveNote("圆", "# 笔记"));
    const auto whole = read();
    ASSERT_TRUE(whole.code && whole.note);
    EXPECT_EQ(whole.note->markdown, "# 笔记");
    EXPECT_EQ(whole.note->revision, whole.noteRevision);

    // Holding both current revisions, the reader gets neither text back; only the two revision
    // numbers come back, unchanged.
    auto idle = read({whole.scriptRevision, whole.noteRevision});
    EXPECT_FALSE(idle.code);
    EXPECT_FALSE(idle.note);
    EXPECT_EQ(idle.scriptRevision, whole.scriptRevision);
    EXPECT_EQ(idle.noteRevision, whole.noteRevision);

    auto saved = store.SaveScript("圆", "y = 2\n").value();
    // With the same known revisions after a script save, only the code comes back, carrying the
    // revision that the save returned.
    auto after = read({whole.scriptRevision, whole.noteRevision});
    EXPECT_EQ(after.scriptRevision, saved.revision);
    EXPECT_EQ(after.code, "y = 2\n");
    EXPECT_FALSE(after.note) << "a script save leaves the note's revision alone";
}

// Two saves at once never share a revision, and a reader meanwhile always gets a revision together
// with the very text that revision names.
TEST_F(StoreRevisions, ConcurrentSavesLoseNoRevisionAndReadsMatchTheirRevision) {
    const auto start = read();
    std::mutex mu;
    // Maps each revision to the text it names, seeded with the starting script; emplace failing
    // means two saves were given the same revision.
    std::map<std::int64_t, std::string> savedText{{start.scriptRevision, *start.code}};
    // Filled by the reader thread under mu and checked only after all threads have joined.
    std::vector<std::pair<std::int64_t, std::string>> reads;
    constexpr int kSaves = 150;
    {
        // The reader is declared first, so it is destroyed last: the two savers are joined before
        // the reader's jthread destructor asks it to stop and joins it.
        std::jthread reader([&](std::stop_token stop) {
            while (!stop.stop_requested()) {
                auto doc = read();
                std::lock_guard lock(mu);
                reads.emplace_back(doc.scriptRevision, *doc.code);
            }
        });
        auto saver = [&](char who) {
            for (int i = 0; i < kSaves; ++i) {
                // Each saver writes its own letter, so texts from the two never match; the repeat
                // count cycles from 1 to 7, so for i = 8 the text is "aa8\n".
                std::string code = std::string(1 + i % 7, who) + std::to_string(i) + "\n";
                auto saved = store.SaveScript("圆", code);
                ASSERT_TRUE(saved) << saved.error().Message();
                std::lock_guard lock(mu);
                EXPECT_TRUE(savedText.emplace(saved->revision, code).second)
                    << "revision " << saved->revision << " twice";
            }
        };
        std::jthread a(saver, 'a');
        std::jthread b(saver, 'b');
    }
    // One entry for the starting script plus one for each save: 1 + 2 × 150 = 301.
    ASSERT_EQ(savedText.size(), std::size_t(1 + 2 * kSaves));
    const auto last = read();
    // The save that got the highest revision must be the one whose text is on disk at the end.
    EXPECT_EQ(last.scriptRevision, savedText.rbegin()->first);
    EXPECT_EQ(*last.code, savedText.rbegin()->second);
    // Every revision the reader saw must be either the start or one returned by a save, and the
    // text read with it must be that save's text.
    for (const auto& [revision, code] : reads) {
        ASSERT_TRUE(savedText.contains(revision)) << revision;
        EXPECT_EQ(code, savedText[revision]) << "revision " << revision;
    }
}

}  // namespace
}  // namespace glyphwick::store
