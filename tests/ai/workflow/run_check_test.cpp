/*
 * Checks RunCheck, which gathers what a run reports (Ready, Problem, Warning, Finished, Stopped)
 * and turns it into an outcome in Wait, and checks the builder's IsUntouchedTemplate. Wait takes a
 * stop token, a grace period and a callback that stops the run, and returns a status text and an
 * error text. The first report that ends the run decides the outcome, except that a problem or
 * warning after Ready within the grace turns a ready run into a failure. Reports that arrive after
 * the grace change nothing. A stop on the token calls the callback once and waits for Stopped.
 */
#include "ai/workflow/run_check.h"

#include <thread>

#include <gtest/gtest.h>

#include "ai/workflow/builder.h"
#include "store/scene_store.h"

namespace glyphwick::ai::workflow {
namespace {

using namespace std::chrono_literals;

// What the run reported before the waiter looked, and what the waiter answers. The grace is long, so
// only a report can end it early.
TEST(RunCheck, FirstOutcomeCountsButAnErrorWithinTheGraceBeatsReady) {
    struct Case {
        std::string name;
        std::function<void(RunCheck&)> reports;
        std::string status;
        std::string text;
    };
    // Finished after Ready stays "ready". Finished before Ready ends as "finished", and the later
    // Ready is ignored. After an error, the later Finished does not change the "failed" outcome.
    for (const auto& c : std::vector<Case>{
             {"error right after ready", [](RunCheck& r) { r.Ready(); r.Problem("Segmentation fault"); }, "failed",
              "Segmentation fault"},
             {"window closed after ready", [](RunCheck& r) { r.Ready(); r.Finished(); }, "ready", ""},
             {"end without window", [](RunCheck& r) { r.Finished(); r.Ready(); }, "finished", ""},
             {"error before ready", [](RunCheck& r) { r.Problem("ZeroDivisionError"); r.Finished(); }, "failed",
              "ZeroDivisionError"},
             {"stopped by someone else", [](RunCheck& r) { r.Ready(); r.Stopped(); }, "interrupted",
              std::string(kMsgInterrupted)},
             {"drawing problem after ready", [](RunCheck& r) { r.Ready(); r.Warning("Glyph 8364 missing"); },
              "failed", "Glyph 8364 missing"},
         }) {
        RunCheck check;
        c.reports(check);
        int stops = 0;
        // The default token is never stopped, so none of these cases may call the stop callback.
        auto got = check.Wait({}, 3600s, [&] { return ++stops, Result<bool>(true); });
        EXPECT_EQ(got.status, c.status) << c.name;
        EXPECT_EQ(got.errorText, c.text) << c.name;
        EXPECT_EQ(stops, 0) << c.name;
    }
}

TEST(RunCheck, AfterTheGraceReadyStandsAndLaterReportsAreDropped) {
    RunCheck check;
    check.Ready();
    // A zero grace returns "ready" at once.
    EXPECT_EQ(check.Wait({}, 0ms, [] { return Result<bool>(true); }).status, "ready");
    check.Problem("too late");  // the figure's own business now; must not crash or change anything
    check.Warning("too late");
}

TEST(RunCheck, AStopEndsOnlyThisRunAndWaitsForItsEnd) {
    RunCheck check;
    std::stop_source stop;
    int stops = 0;
    std::jthread ender;  // joined before check goes
    std::jthread killer([&] { stop.request_stop(); });
    // The token is stopped from another thread. Wait calls the callback once and returns
    // "interrupted" only after the callback's thread has reported Stopped.
    auto got = check.Wait(stop.get_token(), 3600s, [&] {
        ++stops;
        // The kill's end arrives on the runner's thread, after the waiter asked for it.
        ender = std::jthread([&] { check.Stopped(); });
        return Result<bool>(true);
    });
    EXPECT_EQ(got.status, "interrupted");
    EXPECT_EQ(got.errorText, kMsgInterrupted);
    EXPECT_EQ(stops, 1);
}

TEST(RunCheck, AFailedStopIsTheOutcome) {
    RunCheck check;
    std::stop_source stop;
    stop.request_stop();
    // The token is already stopped before Wait begins, and the callback's failure becomes the
    // outcome with its message.
    auto got = check.Wait(stop.get_token(), 3600s, [] { return Result<bool>(Fail("kill: operation not permitted")); });
    EXPECT_EQ(got.status, "failed");
    EXPECT_EQ(got.errorText, "kill: operation not permitted");
}

TEST(Builder, UntouchedTemplateOfAnySceneName) {
    const std::string tpl = store::SceneTemplate("示例函数图");
    struct Case {
        std::string code;
        bool want;
    };
    std::string crlf;
    // The same template with every "\n" written as "\r\n".
    for (char ch : tpl)
        ch == '\n' ? crlf += "\r\n" : crlf += ch;
    // The template of any scene name still counts, as do CRLF line endings and trailing blank
    // lines. Added code, an empty string and a template cut short by 12 characters do not.
    for (const auto& [code, want] : std::vector<Case>{
             {tpl, true},
             {store::SceneTemplate("改过名的场景"), true},
             {crlf, true},
             {tpl + "\n\n", true},
             {tpl + "plt.plot([1])\n", false},
             {"", false},
             {tpl.substr(0, tpl.size() - 12), false},
         }) {
        EXPECT_EQ(IsUntouchedTemplate(code), want) << code;
    }
}

}  // namespace
}  // namespace glyphwick::ai::workflow
