// Scene processes under the screening wrapper, with the real runtime on Xvfb.
#include "screening/scene_process.h"

#include <condition_variable>
#include <fcntl.h>
#include <unistd.h>

#include <mutex>

#include <fmt/format.h>

#include <gtest/gtest.h>

#include "runtimefixture/runtime_fixture.h"
#include "support/temp_app_root.h"
#include "support/xvfb.h"

namespace glyphwick::screening {
namespace {

using namespace std::chrono_literals;

// Collects a scene process's callbacks as event names, with a mutex and a condition variable so
// the test can wait for events reported from other threads.
class Recorder {
public:
    ProcessCallbacks callbacks() {
        // Each callback captures this, so the Recorder must outlive any process it was given to.
        return ProcessCallbacks{
            .onError = [this](const runner::RunError& e) { add("error", e.Type); },
            .onExited = [this] { add("exited"); },
            .onWindowReady = [this](pid_t) { add("window"); },
            .onFrameReady = [this] { add("frame"); },
            .onNext = [this] { add("next"); },
            .onStop = [this] { add("stop"); },
            .onCommand = [this](SlideCommand c) { add(c.kind == SlideCommand::Kind::GoTo ? fmt::format("goto {}", c.page) : "command"); },
        };
    }
    bool waitFor(std::string_view event) {
        std::unique_lock lock(mu_);
        // Waits up to 90 s for the event to appear anywhere in the list, not only as the latest
        // one; returns false on time-out.
        return cv_.wait_for(lock, 90s, [&] { return std::find(events_.begin(), events_.end(), event) != events_.end(); });
    }
    std::vector<std::string> events() {
        std::lock_guard lock(mu_);
        return events_;
    }
    std::string errorType() {
        std::lock_guard lock(mu_);
        return errorType_;
    }

private:
    // A non-empty type replaces the previous one, so errorType returns the last error reported.
    void add(std::string event, std::string type = {}) {
        std::lock_guard lock(mu_);
        events_.push_back(std::move(event));
        if (!type.empty())
            errorType_ = std::move(type);
        // Notifying wakes waitFor to check its predicate again.
        cv_.notify_all();
    }
    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<std::string> events_;
    std::string errorType_;
};

struct Fixture {
    testing::TempAppRoot root;
    Recorder rec;
    // Declared after rec so it is destroyed first, while the Recorder its callbacks point at still
    // exists.
    std::unique_ptr<SceneProcess> process;

    // The script goes into root/scene/main.py; a lifeline of -1 is passed when the test gives
    // none.
    Result<void> launch(std::string_view code, int lifeline = -1) {
        auto dir = root / "scene";
        testing::WriteFile(dir / "main.py", code);
        process = TRY(SceneProcess::Launch(testing::SharedLauncher(), testing::SharedRuntime(), dir, rec.callbacks(), lifeline));
        return {};
    }
    void waitEnded() {
        // Gives up after about 30 s without failing; the event checks that follow then fail
        // instead.
        for (int i = 0; i < 3000 && !process->Ended(); ++i)
            std::this_thread::sleep_for(10ms);
    }
};

using Events = std::vector<std::string>;
constexpr std::string_view kShow = "import matplotlib.pyplot as plt\nplt.plot([0, 1], [0, 1])\nplt.show()\n";

TEST(SceneProcess, ShowReportsWindowThenFrameAndAStopEndsWithoutError) {
    testing::EnsureXvfb();
    Fixture f;
    ASSERT_TRUE(f.launch(kShow).has_value());
    ASSERT_TRUE(f.rec.waitFor("frame"));
    // Exact equality: window must come before frame, and nothing else may have been reported.
    EXPECT_EQ(f.rec.events(), (Events{"window", "frame"}));
    ASSERT_TRUE(f.process->Stop().has_value());
    f.waitEnded();
    EXPECT_EQ(f.rec.events(), (Events{"window", "frame", "exited"}));
    EXPECT_TRUE(testing::BecomesGone(f.process->Pid()));
}

TEST(SceneProcess, FailingScriptReportsExitThenItsError) {
    Fixture f;
    ASSERT_TRUE(f.launch("raise KeyError('x')\n").has_value());
    f.waitEnded();
    // The exit is reported before the error, whose type comes from the script's exception.
    EXPECT_EQ(f.rec.events(), (Events{"exited", "error"}));
    EXPECT_EQ(f.rec.errorType(), "KeyError");
}

TEST(SceneProcess, ScriptThatNeverShowsOnlyExits) {
    Fixture f;
    // With the Agg backend no window appears, and the NEXT sentinel followed by x on the same line
    // is not reported.
    ASSERT_TRUE(f.launch("import matplotlib\nmatplotlib.use('Agg')\nimport matplotlib.pyplot as plt\nplt.plot([1])\n"
                         "print('__GLYPHWICK_SCREENING_NEXT__x')\n").has_value());
    f.waitEnded();
    EXPECT_EQ(f.rec.events(), (Events{"exited"}));
}

TEST(SceneProcess, SentinelsPrintedByTheScriptAreReportedEachTime) {
    Fixture f;
    // Spaces around a sentinel are tolerated, and repeated sentinels are each reported, in order.
    ASSERT_TRUE(f.launch("for s in ['NEXT', 'STOP', 'STOP', 'NEXT']:\n    print('  __GLYPHWICK_SCREENING_' + s + '__ ')\n")
                    .has_value());
    f.waitEnded();
    EXPECT_EQ(f.rec.events(), (Events{"next", "stop", "stop", "next", "exited"}));
}

TEST(SceneProcess, DangerousScriptStartsNothing) {
    Fixture f;
    auto refused = f.launch("import os\nos.system('true')\n");
    // Launch refuses the script, so no process is made and no callback fires.
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(f.process, nullptr);
    EXPECT_TRUE(f.rec.events().empty());
}

// The program's end is the pipe's end: a slide whose lifeline closes ends by itself.
TEST(SceneProcess, ASlideEndsWhenItsLifelineCloses) {
    testing::EnsureXvfb();
    int fds[2];
    // After launch the test closes its own read end, so once the write end is closed too, the
    // slide's end of the pipe sees end-of-file.
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    Fixture f;
    auto& launcher = testing::SharedLauncher();
    const auto before = launcher.Counts();
    ASSERT_TRUE(f.launch(kShow, fds[0]).has_value());
    ::close(fds[0]);
    // The lifeline holds either way a slide starts: a warm one gets it through the warm interpreter.
    const auto after = launcher.Counts();
    // Exactly one start is counted, warm under GLYPHWICK_TEST_STARTS=warm and cold otherwise.
    EXPECT_EQ(after.warm - before.warm, testing::WarmTestStarts() ? 1u : 0u);
    EXPECT_EQ(after.cold - before.cold, testing::WarmTestStarts() ? 0u : 1u);
    ASSERT_TRUE(f.rec.waitFor("frame"));
    ::close(fds[1]);
    // Closing the write end is what ends the slide; no Stop is sent.
    ASSERT_TRUE(f.rec.waitFor("exited"));
    EXPECT_TRUE(testing::BecomesGone(f.process->Pid()));
    // Every process that worked in the scene directory must be gone as well.
    EXPECT_TRUE(testing::NoneLeftIn(f.root / "scene"));
    // Not the warm interpreter's end (which takes its runs along) but the slide's own.
    if (testing::WarmTestStarts()) {
        // The warm interpreter is still ready, so only the slide ended.
        EXPECT_EQ(launcher.WarmProcess().CurrentState(), runner::WarmInterpreter::State::Ready);
    }
}

TEST(SlideCommands, ParseOnlyTheirOwnWords) {
    using K = SlideCommand::Kind;
    struct Case {
        std::string_view in;
        std::optional<SlideCommand> want;
    };
    // 9999 is the largest page accepted; signs, trailing characters, other letter case, a trailing
    // space and empty input are refused.
    for (const auto& [in, want] : std::initializer_list<Case>{
             {"next", SlideCommand{K::Next, 0}},
             {"previous", SlideCommand{K::Previous, 0}},
             {"first", SlideCommand{K::First, 0}},
             {"last", SlideCommand{K::Last, 0}},
             {"black", SlideCommand{K::Black, 0}},
             {"white", SlideCommand{K::White, 0}},
             {"counter", SlideCommand{K::Counter, 0}},
             {"goto 4", SlideCommand{K::GoTo, 4}},
             {"goto 0", SlideCommand{K::GoTo, 0}},
             {"goto 9999", SlideCommand{K::GoTo, 9999}},
             {"goto 10000", std::nullopt},
             {"goto -1", std::nullopt},
             {"goto ", std::nullopt},
             {"goto 4x", std::nullopt},
             {"Next", std::nullopt},
             {"next ", std::nullopt},
             {"", std::nullopt},
         }) {
        EXPECT_EQ(ParseSlideCommand(in), want) << in;
    }
}

TEST(SentinelLines, KeyCommandsAreReportedAndOthersIgnored) {
    Recorder rec;
    auto callbacks = rec.callbacks();
    SentinelLines lines(callbacks, 1);
    // A KEY line needs a space after the marker: goto 12 is reported, jump is unknown and ignored,
    // next without the space is ignored, and black arrives as a plain command.
    lines.Write("__GLYPHWICK_SCREENING_KEY__ goto 12\n__GLYPHWICK_SCREENING_KEY__ jump\n__GLYPHWICK_SCREENING_KEY__next\n"
                "__GLYPHWICK_SCREENING_KEY__ black\n");
    lines.Finish();
    EXPECT_EQ(rec.events(), (Events{"goto 12", "command"}));
}

TEST(SentinelLines, LongLinesAreSkippedToTheirEnd) {
    Recorder rec;
    auto callbacks = rec.callbacks();
    SentinelLines lines(callbacks, 1);
    // 2 MiB with no newline: this line is too long and is skipped up to its next newline.
    lines.Write(std::string(2 * 1024 * 1024, 'x'));
    // The first NEXT ends the long line and is skipped with it; the second NEXT is reported, and
    // STOP, which has no newline, is reported on Finish.
    lines.Write("__GLYPHWICK_SCREENING_NEXT__\n__GLYPHWICK_SCREENING_NEXT__\n__GLYPHWICK_SCREENING_STOP__");
    lines.Finish();
    EXPECT_EQ(rec.events(), (Events{"next", "stop"}));
}

}  // namespace
}  // namespace glyphwick::screening
