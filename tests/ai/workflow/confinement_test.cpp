// The AI's attempts run confined like any scene: a reply whose code tries every way out still gets its
// window, and what it tried failed inside the run.

#include <gtest/gtest.h>

#include "stack.h"
#include "support/env_var.h"
#include "support/hostile_scene.h"

namespace glyphwick::ai::workflow::testing {
namespace {

namespace support = ::glyphwick::testing;
using fakes::Reply;

// A figure that draws a line and opens its window; both scenes start from it.
constexpr std::string_view kBlue =
    "import matplotlib.pyplot as plt\nplt.plot([0, 1], [1, 0], color='blue')\nplt.show()\n";

TEST(AIWorkflowConfinement, TheAIsHostileCodeFailsInsideItsRun) {
    Stack s;
    support::Listeners listeners(s.root.Path());
    // HOME and the session bus address point into the test root and at the listeners' socket, so
    // afterwards it can be seen whether the run reached them.
    support::ScopedEnv home("HOME", (s.root / "home").string());
    support::ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + listeners.socketPath.string());
    support::WriteFile(s.root / "config/ai-settings.json", R"({"mode":"custom"})");
    const auto key = s.root / "glyphwick-secret.key";
    support::WriteFile(key, "sealing key");
    s.scene("别的场景", kBlue);
    s.scene("圆", kBlue);
    const auto scene = s.root / "Scripts/甲/圆";
    // The scene's config names the home, key, config and other scene the run must not touch,
    // together with the listeners.
    support::WriteFile(scene / "cfg.json", support::HostileSceneConfig({.home = s.root / "home",
                                                                        .secretKey = key,
                                                                        .config = s.root / "config",
                                                                        .otherScene = s.root / "Scripts/甲/别的场景"},
                                                                       listeners));
    // The reply puts every attempt before the figure.
    std::string attempts(support::kHostileAttempts);
    attempts.pop_back();
    // The patch replaces the import line, so the attempts run before the figure is drawn.
    s.chat.Always(Reply::Json(fmt::format("```\n{}```", Patch("import matplotlib.pyplot as plt", attempts))));

    auto end = s.run(s.request(kOptimize, "圆", kBlue));
    // The session succeeds, so the window still appeared despite the attempts.
    EXPECT_EQ(end.name, "ai:workflow_succeeded") << end.payload.dump();
    // Ends the figure's run before its traces are examined.
    s.runner.Shutdown();
    support::ExpectAllAttemptsFailed(scene, listeners);
    EXPECT_EQ(support::ReadFile(s.root / "Scripts/甲/别的场景/main.py"), kBlue);
    EXPECT_EQ(support::ReadFile(key), "sealing key");
}

// Where scenes cannot be confined, the AI's code runs only after the teacher agreed, once per start.
TEST(AIWorkflowConfinement, UnconfinedTheAIsCodeWaitsForTheTeachersAgreement) {
    Stack s;
    // Confinement is disabled, so every scene would run unconfined.
    confinement::Confinement none({.Bwrap = {}, .Disabled = true});
    runner::SceneLauncher launcher(none);
    RunExecutor executor(s.runs, launcher);
    CodeWorkflow workflows(s.builder, executor, s.sink);
    s.scene("圆", kBlue);
    s.chat.Always(Reply::Json(fmt::format("```\n{}```", Patch("color='blue'", "color='red'"))));

    auto refused = workflows.Start(s.request(kOptimize, "圆", kBlue));
    ASSERT_FALSE(refused);
    // Refused before anything happens: no event is sent and no chat request is made.
    EXPECT_EQ(refused.error().Message(), kMsgUnconfined);
    EXPECT_TRUE(s.sink.all().empty()) << "nothing started, nothing said";
    EXPECT_EQ(s.chat.Requests().size(), 0u);

    launcher.AllowUnconfined();
    // After AllowUnconfined the same request starts and runs to success.
    auto session = workflows.Start(s.request(kOptimize, "圆", kBlue));
    ASSERT_TRUE(session) << session.error().Message();
    EXPECT_EQ(s.sink.waitEnd(session->id).name, "ai:workflow_succeeded");
    workflows.Shutdown();
}

}  // namespace
}  // namespace glyphwick::ai::workflow::testing
