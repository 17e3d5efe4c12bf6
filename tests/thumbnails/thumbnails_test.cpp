/*
 * Tests the thumbnail Store against a real figure renderer inside a TempAppRoot. Requests are
 * queued and rendered in the background, stored under config/thumbnails, and looked up by
 * workspace and scene name together with the scene folder. Fixture wires the pieces together and
 * counts each thumbnail made through the Store's callback.
 */
#include "thumbnails/thumbnails.h"

#include <gtest/gtest.h>

#include <atomic>

#include "runtimefixture/runtime_fixture.h"
#include "support/temp_app_root.h"
#include "support/tree_snapshot.h"

namespace glyphwick::thumbnails {
namespace {

namespace stdfs = std::filesystem;

constexpr std::string_view kFigure =
    "import matplotlib.pyplot as plt\nimport numpy as np\nx = np.linspace(0, 6, 400)\n"
    "plt.plot(x, np.sin(x))\nplt.title('函数的图像')\nplt.show()\n";

// Members are built in order, so the root exists and is the working directory before the Store is
// built, and the Store is destroyed first.
struct Fixture {
    testing::TempAppRoot root;
    testing::FixedLocations locations;
    figures::Renderer renderer{locations, testing::SharedLauncher()};
    std::atomic<int> made = 0;
    Store store{root / "config/thumbnails", renderer, [this](const std::string&, const std::string&) { ++made; }};
    stdfs::path dir = root / "Scripts/工作区/场景";

    Fixture() { locations.runtime = testing::SharedRuntime(); }
    void script(std::string_view code) { testing::WriteFile(dir / "main.py", code); }
    // Fails the test when Get returns an error, and also gives nullopt in that case.
    std::optional<std::string> get() {
        auto got = store.Get("工作区", "场景", dir);
        EXPECT_TRUE(got) << got.error().Message();
        return got ? *got : std::nullopt;
    }
    // Counts the entries under the thumbnail folder, or gives 0 while that folder does not exist.
    std::size_t files() { return stdfs::exists(root / "config/thumbnails") ? testing::TreeSnapshot(root / "config/thumbnails").size() : 0; }
};

TEST(Thumbnails, MadeInTheBackgroundOutsideTheSceneDroppedWhenTheScriptChanges) {
    Fixture f;
    f.script(kFigure);
    // A snapshot of the scene folder, compared after rendering to show that nothing was written
    // there.
    const auto before = testing::TreeSnapshot(f.dir);
    EXPECT_FALSE(f.get()) << "nothing before the first request";

    f.store.Request("工作区", "场景", f.dir);
    f.store.WaitIdle();
    EXPECT_EQ(f.made, 1);
    auto png = f.get();
    ASSERT_TRUE(png);
    EXPECT_TRUE(figures::LooksLike(figures::Format::Png, *png));
    EXPECT_LE(png->size(), kMaxBytes);
    EXPECT_EQ(testing::TreeSnapshot(f.dir), before) << "the scene folder holds no thumbnail";
    EXPECT_EQ(f.files(), 1u);

    // Another scene of the same name in another workspace is another thumbnail.
    EXPECT_FALSE(*f.store.Get("别的工作区", "场景", f.dir));

    // An edit: no thumbnail, and the old file is gone; the next request makes one again.
    f.script(std::string(kFigure) + "# 改过\n");
    // Changing the script invalidates the thumbnail: Get finds none and the stored file is
    // removed.
    EXPECT_FALSE(f.get());
    EXPECT_EQ(f.files(), 0u);
    f.store.Request("工作区", "场景", f.dir);
    f.store.WaitIdle();
    EXPECT_TRUE(f.get());

    f.store.Drop("工作区", "场景");
    EXPECT_FALSE(f.get());
}

// A request whose scene is resolved on the background thread; one that cannot be resolved is dropped.
TEST(Thumbnails, ResolvedWhenItsTurnComes) {
    Fixture f;
    f.script(kFigure);
    // The resolver fails, so the request is dropped and nothing is made.
    f.store.RequestResolved("场景", []() -> Result<std::pair<std::string, stdfs::path>> { return Fail("工作区已切换"); });
    f.store.WaitIdle();
    EXPECT_EQ(f.made, 0);
    f.store.RequestResolved("场景", [&]() -> Result<std::pair<std::string, stdfs::path>> {
        return std::pair{std::string("工作区"), f.dir};
    });
    f.store.WaitIdle();
    EXPECT_EQ(f.made, 1);
    EXPECT_TRUE(f.get());
}

TEST(Thumbnails, AScriptWithoutAFigureOrThatFailsHasNone) {
    // One script never draws a figure and the other raises an error.
    for (std::string_view code : {"print('no figure')\n", "raise ValueError('坏了')\n"}) {
        Fixture f;
        f.script(code);
        f.store.Request("工作区", "场景", f.dir);
        f.store.WaitIdle();
        EXPECT_EQ(f.made, 0) << code;
        EXPECT_FALSE(f.get()) << code;
        EXPECT_EQ(f.files(), 0u) << code;
    }
}

TEST(Thumbnails, ShutdownStopsTheWorkInProgress) {
    Fixture f;
    // Draws and then loops forever, so the render is still running when Shutdown is called.
    f.script("import matplotlib.pyplot as plt\nplt.plot([1])\nwhile True:\n    pass\n");
    f.store.Request("工作区", "场景", f.dir);
    f.store.Shutdown();  // returns once the render is killed and the thread joined
    EXPECT_EQ(f.made, 0);
}

}  // namespace
}  // namespace glyphwick::thumbnails
