// Workflow sessions end to end: the real runner and runtime under Xvfb, the chat client against the
// loopback fake server answering scripted model outputs.

#include <functional>

#include <gtest/gtest.h>

#include "core/text.h"
#include "scriptsafety/scriptsafety.h"
#include "stack.h"

namespace glyphwick::ai::workflow::testing {
namespace {

namespace stdfs = std::filesystem;
using fakes::Reply;
using Names = std::vector<std::string>;

// Accepts any request, so the replies given to On answer in the order listed.
auto any = [](std::string_view) { return true; };

// A figure that fails with ZeroDivisionError until "k = 1 / 0" is mended.
constexpr std::string_view kDividing =
    "import matplotlib.pyplot as plt\nk = 1 / 0\nplt.plot([0, 1], [0, k])\nplt.show()\n";
// A figure that runs and shows its window on the first try.
constexpr std::string_view kBlue =
    "import matplotlib.pyplot as plt\nplt.plot([0, 1], [1, 0], color='blue')\nplt.show()\n";

// Wraps a Patch in a bare code fence, the way a model's reply is expected to arrive.
std::string ReplyPatch(std::string_view before, std::string_view after) {
    return fmt::format("```\n{}```", Patch(before, after));
}

TEST(AIWorkflowSession, SucceedsOnTheFirstAttemptAndLeavesTheWindowOpen) {
    Stack s;
    s.scene("圆", kBlue);
    s.chat.Always(Reply::Json(ReplyPatch("color='blue'", "color='red'")));
    auto end = s.run(s.request(kOptimize, "圆", kBlue));
    EXPECT_EQ(end.name, "ai:workflow_succeeded");
    EXPECT_EQ(end.payload.dump(), R"({"sessionId":"aiwf-1","sceneName":"圆","attempt":1})");
    // names() gives the session's own events without their "ai:workflow_" prefix. The code is
    // applied and the script saved before the run starts, and success is declared only after
    // run:ready.
    EXPECT_EQ(s.sink.names(), (Names{"started", "state_changed", "code_applied", "state_changed", "script:saved",
                                     "run:started", "run:ready", "state_changed", "succeeded"}));
    EXPECT_EQ(s.sink.named("ai:workflow_started")[0].payload.dump(), R"({"sessionId":"aiwf-1","state":"working"})");
    std::vector<std::string> states;
    for (const auto& e : s.sink.named("ai:workflow_state_changed"))
        states.push_back(e.payload.dump());
    EXPECT_EQ(states, (Names{R"({"sessionId":"aiwf-1","state":"working","attempt":1})",
                             R"({"sessionId":"aiwf-1","state":"checking","attempt":1})",
                             R"({"sessionId":"aiwf-1","state":"succeeded","attempt":1})"}));
    auto applied = s.sink.named("ai:workflow_code_applied")[0].payload;
    const std::string red = "import matplotlib.pyplot as plt\nplt.plot([0, 1], [1, 0], color='red')\nplt.show()\n";
    EXPECT_EQ(applied.dump(), OrderedJson({{"sessionId", "aiwf-1"},
                                           {"sceneName", "圆"},
                                           {"code", red},
                                           {"changedRanges", {{{"startLine", 2}, {"endLine", 2}}}},
                                           {"attempt", 1}})
                                  .dump());
    EXPECT_EQ(s.sink.named("script:saved")[0].payload.dump(),
              R"({"filename":"圆","message":"script saved before AI workflow run"})");
    EXPECT_EQ(s.code("圆"), red);
    // Succeeding leaves the figure's window open, so the runner is still running.
    EXPECT_TRUE(s.runner.IsRunning()) << "the figure window stays open";
}

TEST(AIWorkflowSession, RunErrorIsRepairedWithItsExactTextOnTheSecondAttempt) {
    Stack s;
    s.scene("圆", kDividing);
    // The first reply changes another line, so attempt 1 still fails with ZeroDivisionError. The
    // second reply mends the division.
    s.chat.On(any, {Reply::Json(ReplyPatch("plt.plot([0, 1], [0, k])", "plt.plot([0, 1], [0, k], color='red')")),
                    Reply::Json(ReplyPatch("k = 1 / 0", "k = 1"))});
    auto end = s.run(s.request(kOptimize, "圆", kDividing));
    EXPECT_EQ(end.name, "ai:workflow_succeeded");
    EXPECT_EQ(end.payload["attempt"], 2);
    auto failed = s.sink.named("run:failed");
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].payload["errorType"], "ZeroDivisionError");
    auto prompts = s.userPrompts();
    ASSERT_EQ(prompts.size(), 2u);
    // The repair asks about the code the first attempt produced, with that run's error.
    const std::string error = failed[0].payload["error"];
    EXPECT_NE(prompts[1].find("运行错误：\n" + error + "\n"), std::string::npos) << prompts[1];
    EXPECT_NE(prompts[1].find("color='red'"), std::string::npos);
    // The repair was applied on top of attempt 1's code, so both changes are kept.
    EXPECT_EQ(s.code("圆"), "import matplotlib.pyplot as plt\nk = 1\nplt.plot([0, 1], [0, k], color='red')\nplt.show()\n");
}

TEST(AIWorkflowSession, ScriptWithoutAWindowIsRepairedWithTheNoWindowText) {
    Stack s;
    s.scene("圆", "x = 1\nprint(x)\n");
    // The first attempt prints and exits without a window, which counts as a run error with
    // kMsgNoWindow as its text.
    s.chat.On(any, {Reply::Json(ReplyPatch("print(x)", "print(x + 1)")),
                    Reply::Json(ReplyPatch("print(x + 1)", "import matplotlib.pyplot as plt\nplt.plot([0, x])\nplt.show()"))});
    auto end = s.run(s.request(kOptimize, "圆", "x = 1\nprint(x)\n"));
    EXPECT_EQ(end.name, "ai:workflow_succeeded");
    auto prompts = s.userPrompts();
    ASSERT_EQ(prompts.size(), 2u);
    EXPECT_NE(prompts[1].find(std::string("运行错误：\n") + std::string(kMsgNoWindow)), std::string::npos) << prompts[1];
}

TEST(AIWorkflowSession, UnsafeImportIsRefusedWithoutAProcessAndRepaired) {
    Stack s;
    s.scene("圆", kBlue);
    // Adding an import of subprocess is refused by script analysis before a process starts. The
    // second reply removes that import.
    s.chat.On(any, {Reply::Json(ReplyPatch("import matplotlib.pyplot as plt", "import subprocess\nimport matplotlib.pyplot as plt")),
                    Reply::Json(ReplyPatch("import subprocess\n", ""))});
    auto end = s.run(s.request(kOptimize, "圆", kBlue));
    EXPECT_EQ(end.name, "ai:workflow_succeeded");
    EXPECT_EQ(end.payload["attempt"], 2);
    EXPECT_EQ(s.sink.named("run:started").size(), 1u) << "the refused code started no process";
    // Builds the expected refusal by analysing the import line alone. It is trimmed before the
    // search because the prompt carries trimmed error texts.
    auto refusal = scriptsafety::ValidationErrorText(scriptsafety::Analyze("import subprocess\n"));
    auto prompts = s.userPrompts();
    ASSERT_EQ(prompts.size(), 2u);
    EXPECT_NE(prompts[1].find(std::string(text::TrimSpace(refusal))), std::string::npos) << prompts[1];
}

TEST(AIWorkflowSession, RepairThatNeverSucceedsEndsFailedAndRepairableAfterMaxAttempts) {
    Stack s;
    s.scene("圆", kDividing);
    // Each answer applies to the code before it and changes it, so every attempt runs.
    s.chat.Always(Reply::Json(ReplyPatch("k = 1 / 0", "k = 1 / 0  # 再试")));
    // The fourth argument limits the session to 3 attempts.
    auto end = s.run(s.request(kOptimize, "圆", kDividing, 3));
    EXPECT_EQ(end.name, "ai:workflow_failed");
    EXPECT_EQ(end.payload["kind"], "run_error");
    EXPECT_EQ(end.payload["repairable"], true);
    EXPECT_EQ(end.payload["attempt"], 3);
    EXPECT_EQ(s.chat.Requests().size(), 3u);
    EXPECT_EQ(s.sink.named("run:failed").size(), 3u);
    // The final error text is the third run's error.
    EXPECT_EQ(end.payload["errorText"], s.sink.named("run:failed")[2].payload["error"]);
}

TEST(AIWorkflowSession, AnswersThatAreNoCodeEndAfterOneCallWithoutRetry) {
    struct Case {
        std::string name;
        Reply reply;
        std::string kind;
        std::string errorPart;
    };
    // Prose without a patch ends as patch_error with its fixed message. An HTTP 429 and an empty
    // content end as ai_error, with no fixed text expected.
    for (const auto& c : std::vector<Case>{
             {"malformed patch", Reply::Json("我把颜色改成了红色。"), "patch_error", "AI 修复没有返回有效补丁"},
             {"HTTP 429", Reply::Error(429, R"({"error":{"message":"slow down"}})"), "ai_error", ""},
             {"empty content", Reply::Json(""), "ai_error", ""},
         }) {
        Stack s;
        s.scene("圆", kBlue);
        s.chat.Always(c.reply);
        auto end = s.run(s.request(kOptimize, "圆", kBlue));
        EXPECT_EQ(end.name, "ai:workflow_failed") << c.name;
        EXPECT_EQ(end.payload["kind"], c.kind) << c.name;
        EXPECT_EQ(end.payload["repairable"], false) << c.name;
        // An empty errorPart always matches, so the next line checks that the text is not empty.
        EXPECT_NE(end.payload["errorText"].get<std::string>().find(c.errorPart), std::string::npos) << end.payload.dump();
        EXPECT_FALSE(end.payload["errorText"].get<std::string>().empty()) << c.name;
        EXPECT_EQ(s.chat.Requests().size(), 1u) << c.name;
        EXPECT_TRUE(s.sink.named("ai:workflow_code_applied").empty()) << c.name;
        EXPECT_EQ(s.code("圆"), kBlue) << c.name;
    }
}

TEST(AIWorkflowSession, SecondStartIsRefusedAndStopDuringTheAnswerLeavesTheFileAlone) {
    Stack s;
    s.scene("圆", kBlue);
    Reply slow;
    // The server holds back its headers, so the session stays inside its AI call until it is
    // stopped.
    slow.holdHeaders = true;
    s.chat.Always(slow);
    auto first = s.workflows.Start(s.request(kOptimize, "圆", kBlue));
    ASSERT_TRUE(first);
    EXPECT_EQ(first->id, "aiwf-1");
    // Makes sure the first session's request is in flight before the second Start.
    ASSERT_TRUE(s.chat.WaitRequests(1));
    auto second = s.workflows.Start(s.request(kOptimize, "方", "x = 1\n"));
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().Message(), kMsgBusy);
    // aiwf-2 was used up by the refused start but names no session.
    EXPECT_EQ(s.workflows.Stop("aiwf-2").error().Message(), kMsgNoSession);
    ASSERT_TRUE(s.workflows.Stop("aiwf-1"));
    auto end = s.sink.waitEnd("aiwf-1");
    EXPECT_EQ(end.payload.dump(), R"({"sessionId":"aiwf-1","sceneName":"圆","attempt":1,"message":"已中断 AI 检查"})");
    // The first connection ended because the client closed it, so the stop aborted the AI call.
    EXPECT_EQ(s.chat.WaitEnded(0), fakes::End::ClientClosed) << "the AI call was aborted";
    EXPECT_TRUE(s.sink.named("ai:workflow_code_applied").empty());
    EXPECT_EQ(s.code("圆"), kBlue);
    // Once the session has ended, its id no longer names a session.
    EXPECT_EQ(s.workflows.Stop("aiwf-1").error().Message(), kMsgNoSession);
    // The refused start used a number too.
    s.chat.ClearScript();
    // A reply with no patch ends the third session quickly, so waitEnd returns.
    s.chat.Always(Reply::Json("不是补丁"));
    auto third = s.workflows.Start(s.request(kOptimize, "圆", kBlue));
    ASSERT_TRUE(third);
    EXPECT_EQ(third->id, "aiwf-3");
    s.sink.waitEnd("aiwf-3");
}

TEST(AIWorkflowSession, StopDuringAHangingScriptKillsItAndRestoresTheStartingCode) {
    Stack s;
    s.scene("圆", kBlue);
    const std::string hanging = "import time\nopen('started.txt', 'w').write('x')\ntime.sleep(300)\n";
    // The patch replaces the whole of kBlue, each side without its final newline, so the scene's
    // code becomes exactly the hanging script, as checked below.
    s.chat.Always(Reply::Json(ReplyPatch(std::string(kBlue.substr(0, kBlue.size() - 1)), hanging.substr(0, hanging.size() - 1))));
    auto session = s.workflows.Start(s.request(kOptimize, "圆", kBlue));
    ASSERT_TRUE(session);
    s.sink.waitName("run:started");
    const auto sceneDir = s.root / "Scripts/甲/圆";
    // Polls up to 600 times, 50 ms apart (30 s), until the script has written started.txt.
    for (int i = 0; i < 600 && !stdfs::exists(sceneDir / "started.txt"); ++i)
        std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(stdfs::exists(sceneDir / "started.txt"));
    // A process is alive in the scene's directory before the stop.
    ASSERT_FALSE(::glyphwick::testing::ProcessesIn(sceneDir).empty());
    EXPECT_EQ(s.code("圆"), hanging);
    ASSERT_TRUE(s.workflows.Stop(session->id));
    auto end = s.sink.waitEnd(session->id);
    EXPECT_EQ(end.name, "ai:workflow_interrupted");
    EXPECT_EQ(end.payload["message"], kMsgInterrupted);
    // After the stop no process is left in the directory and the runner is idle.
    EXPECT_TRUE(::glyphwick::testing::NoneLeftIn(sceneDir)) << "no child left";
    EXPECT_FALSE(s.runner.IsRunning());
    // The attempts are discarded: the file and the page get the code of the start back.
    EXPECT_EQ(s.code("圆"), kBlue);
    auto applied = s.sink.named("ai:workflow_code_applied");
    // The second code_applied event carries the starting code with null changedRanges.
    ASSERT_EQ(applied.size(), 2u);
    EXPECT_EQ(applied[1].payload["code"], kBlue);
    EXPECT_TRUE(applied[1].payload["changedRanges"].is_null());
    auto names = s.sink.names();
    ASSERT_GE(names.size(), 4u);
    // The run is stopped before the starting code is restored, and the interrupted end comes last.
    EXPECT_EQ(Names(names.end() - 4, names.end()), (Names{"run:stopped", "code_applied", "state_changed", "interrupted"}));
}

TEST(AIWorkflowSession, TwoOptimisationsInARowWithTheFirstWindowStillOpenBothSucceed) {
    Stack s;
    s.scene("圆", kBlue);
    s.chat.On(any, {Reply::Json(ReplyPatch("color='blue'", "color='red'")),
                    Reply::Json(ReplyPatch("color='red'", "color='green'"))});
    EXPECT_EQ(s.run(s.request(kOptimize, "圆", kBlue)).name, "ai:workflow_succeeded");
    ASSERT_TRUE(s.runner.IsRunning());
    // The second request starts from the red code the first session left.
    auto second = s.run(s.request(kOptimize, "圆", s.code("圆")));
    EXPECT_EQ(second.name, "ai:workflow_succeeded");
    EXPECT_EQ(second.payload["attempt"], 1) << "the open window is no code error";
    // The scene's own open window was closed once before the new run, and that did not count
    // against the attempt.
    EXPECT_EQ(s.sink.named("run:stopped").size(), 1u) << "the scene's earlier window was closed first";
    EXPECT_EQ(s.chat.Requests().size(), 2u);
    EXPECT_NE(s.code("圆").find("color='green'"), std::string::npos);
}

// Failures that are not the code's end the session at once, and no repair is asked for.
TEST(AIWorkflowSession, FailuresThatAreNotTheCodesEndFailedAndNotRepairable) {
    struct Case {
        std::string name;
        std::function<void(Stack&)> setup;
        std::string text;
    };
    for (const auto& c : std::vector<Case>{
             {"another scene runs",
              [](Stack& s) {
                  s.scene("方", "import time\ntime.sleep(300)\n");
                  // A manual run of another scene that sleeps for 300 s, so it is still running
                  // when the session tries to run.
                  ASSERT_TRUE(s.runs.SaveAndRun("方", "import time\ntime.sleep(300)\n"));
              },
              std::string(kMsgOtherSceneRunning)},
             {"runtime not ready", [](Stack& s) { s.locations.runtime = s.root / "no-runtime"; }, ""},
         }) {
        Stack s;
        s.scene("圆", kBlue);
        c.setup(s);
        s.chat.Always(Reply::Json(ReplyPatch("color='blue'", "color='red'")));
        auto end = s.run(s.request(kOptimize, "圆", kBlue));
        EXPECT_EQ(end.name, "ai:workflow_failed") << c.name;
        EXPECT_EQ(end.payload["kind"], "run_error") << c.name;
        EXPECT_EQ(end.payload["repairable"], false) << c.name;
        EXPECT_EQ(end.payload["attempt"], 1) << c.name;
        // An empty expected text means only the kind and flags are checked.
        if (!c.text.empty()) {
            EXPECT_EQ(end.payload["errorText"], c.text) << c.name;
        }
        EXPECT_EQ(s.chat.Requests().size(), 1u) << c.name;
        EXPECT_TRUE(s.sink.named("run:stopped").empty()) << c.name << ": another scene's run is not ours to stop";
    }
}

// The scene is fixed when the session starts: whatever happens to it during the AI call, no other
// scene is written and a deleted one does not come back.
TEST(AIWorkflowSession, TheSessionsSceneIsPinned) {
    struct Case {
        std::string name;
        std::function<void(Stack&)> act;
        std::string message;
    };
    // The error text expected when the scene is renamed or deleted during the call.
    const std::string gone = "场景 \"圆\" 已被重命名或删除，AI 工作流已停止";
    for (const auto& c : std::vector<Case>{
             {"workspace switch", [](Stack& s) { ASSERT_TRUE(s.workspaces.Switch("乙")); },
              std::string(runctl::kMsgWorkspaceSwitched)},
             {"workspace rename", [](Stack& s) { ASSERT_TRUE(s.workspaces.Rename("甲", "丙")); },
              std::string(runctl::kMsgWorkspaceSwitched)},
             {"scene rename", [](Stack& s) { ASSERT_TRUE(s.scenes.RenameScript("圆", "椭圆")); }, gone},
             {"scene delete", [](Stack& s) { ASSERT_TRUE(s.scenes.DeleteScript("圆")); }, gone},
             {"scene delete and new one of the same name",
              [](Stack& s) {
                  ASSERT_TRUE(s.scenes.DeleteScript("圆"));
                  ASSERT_TRUE(s.scenes.SaveScript("圆", "new = 1\n"));
              },
              gone},
         }) {
        Stack s;
        // A scene of the same name in a second workspace, which must stay "other = 1".
        ASSERT_TRUE(s.workspaces.Create("乙"));
        s.scene("圆", "other = 1\n");
        ASSERT_TRUE(s.workspaces.Switch("甲"));
        s.scene("圆", kBlue);
        // The gate holds the session inside its AI call while the action runs, until it is opened.
        s.gate.close();
        s.chat.Always(Reply::Json(ReplyPatch("color='blue'", "color='red'")));
        auto session = s.workflows.Start(s.request(kOptimize, "圆", kBlue));
        ASSERT_TRUE(session);
        s.gate.waitEntered();
        c.act(s);
        s.gate.open();
        auto end = s.sink.waitEnd(session->id);
        EXPECT_EQ(end.name, "ai:workflow_failed") << c.name;
        EXPECT_EQ(end.payload["errorText"], c.message) << c.name;
        EXPECT_EQ(end.payload["repairable"], false) << c.name;
        EXPECT_TRUE(s.sink.named("script:saved").empty()) << c.name;
        EXPECT_EQ(s.code("圆", "乙"), "other = 1\n") << c.name;
        // Every place the scene could be after the action: the original scene, the renamed scene
        // and the renamed workspace. Wherever main.py exists, it must not hold the red code.
        for (const auto& [workspace, scene] : std::vector<std::pair<std::string, std::string>>{
                 {"甲", "圆"}, {"甲", "椭圆"}, {"丙", "圆"}}) {
            auto main = s.root / "Scripts" / workspace / scene / "main.py";
            if (stdfs::exists(main)) {
                EXPECT_EQ(s.code(scene, workspace).find("color='red'"), std::string::npos)
                    << c.name << ": " << workspace << "/" << scene;
            }
        }
        // Only the plain delete is checked here; in the recreate case the directory exists again
        // with new code, which the loop above checks.
        if (c.name == "scene delete") {
            EXPECT_FALSE(stdfs::exists(s.root / "Scripts/甲/圆")) << "a deleted scene stays deleted";
        }
    }
}

// Whether a script still lives: its heartbeat file grows. Waits as long as a hang guard allows.
bool keepsBeating(const stdfs::path& file) {
    // A missing or unreadable file counts as 0 bytes. For example, a file absent at first (0) that
    // later holds "." (1) counts as beating.
    auto size = [&] {
        std::error_code ec;
        // Uses the error_code overload, so a missing file gives an error code instead of an
        // exception.
        auto bytes = stdfs::file_size(file, ec);
        return ec ? 0 : bytes;
    };
    const auto before = size();
    // Allows 600 checks, 50 ms apart, which is 30 s for the file to grow.
    for (int i = 0; i < 600; ++i) {
        std::this_thread::sleep_for(50ms);
        if (size() > before)
            return true;
    }
    return false;
}

// Stopping while the AI works touches no run: neither the scene's earlier window nor a manual run.
TEST(AIWorkflowSession, StopStopsOnlyThisSessionsRun) {
    struct Case {
        std::string name;
        std::function<void(Stack&)> setup;
        std::string beatFile;
    };
    for (const auto& c : std::vector<Case>{
             {"earlier window of the scene",
              [](Stack& s) {
                  // The patched figure has a timer that appends to beat.txt every 50 ms, so its
                  // window keeps beating after the first session succeeds.
                  s.chat.Always(Reply::Json(ReplyPatch(
                      "plt.plot([0, 1], [1, 0], color='blue')",
                      "t = plt.gcf().canvas.new_timer(interval=50)\nt.add_callback(lambda: open('beat.txt', 'a').write('.'))\n"
                      "t.start()\nplt.plot([0, 1], [1, 0], color='red')")));
                  ASSERT_EQ(s.run(s.request(kOptimize, "圆", kBlue)).name, "ai:workflow_succeeded");
              },
              "Scripts/甲/圆/beat.txt"},
             {"manual run of another scene",
              [](Stack& s) {
                  // A manual run of another scene that appends to beat.txt every 0.05 s, forever.
                  ASSERT_TRUE(s.runs.SaveAndRun("方", "import time\nwhile True:\n    open('beat.txt', 'a').write('.')\n"
                                                      "    time.sleep(0.05)\n"));
              },
              "Scripts/甲/方/beat.txt"},
         }) {
        Stack s;
        s.scene("圆", kBlue);
        c.setup(s);
        ASSERT_TRUE(keepsBeating(s.root / c.beatFile)) << c.name;
        s.gate.close();
        auto session = s.workflows.Start(s.request(kOptimize, "圆", s.code("圆")));
        ASSERT_TRUE(session);
        // In the first case the gate was already passed once by the earlier session, so this waits
        // for its second entry.
        s.gate.waitEntered(s.chat.Requests().empty() ? 1 : 2);
        ASSERT_TRUE(s.workflows.Stop(session->id));
        auto end = s.sink.waitEnd(session->id);
        EXPECT_EQ(end.name, "ai:workflow_interrupted") << c.name;
        // Both the window and the manual run keep running after the stop, and no run:stopped is
        // sent.
        EXPECT_TRUE(keepsBeating(s.root / c.beatFile)) << c.name << ": the run was not ours to stop";
        EXPECT_TRUE(s.sink.named("run:stopped").empty()) << c.name;
    }
}

// The ready line comes just before the window shows; a script that dies right after never showed a
// figure, and the repair hears its error.
TEST(AIWorkflowSession, AnErrorExitRightAfterReadyIsARunError) {
    Stack s;
    s.scene("圆", kBlue);
    // The timer raises a segmentation fault 50 ms after the figure is set up, which is after ready
    // has been reported.
    const std::string crashing = "import faulthandler\nfig = plt.figure()\nt = fig.canvas.new_timer(interval=50)\n"
                                 "t.add_callback(faulthandler._sigsegv)\nt.start()\nplt.plot([0, 1], [1, 0], color='blue')";
    s.chat.On(any, {Reply::Json(ReplyPatch("plt.plot([0, 1], [1, 0], color='blue')", crashing)),
                    Reply::Json(ReplyPatch("t.start()", "pass"))});
    auto end = s.run(s.request(kOptimize, "圆", kBlue));
    EXPECT_EQ(end.name, "ai:workflow_succeeded");
    EXPECT_EQ(end.payload["attempt"], 2);
    auto names = s.sink.names();
    auto ready = std::ranges::find(names, "run:ready");
    ASSERT_NE(ready, names.end());
    EXPECT_EQ(*(ready + 1), "run:failed") << "the first run showed ready, then died";
    auto failed = s.sink.named("run:failed");
    ASSERT_EQ(failed.size(), 1u);
    auto prompts = s.userPrompts();
    ASSERT_EQ(prompts.size(), 2u);
    EXPECT_NE(prompts[1].find(failed[0].payload["error"].get<std::string>()), std::string::npos) << prompts[1];
}

// A window that opens but draws a box instead of a glyph is no success: the repair hears the problem.
TEST(AIWorkflowSession, ADrawingProblemWithinTheGraceIsRepaired) {
    Stack s;
    s.scene("圆", kBlue);
    // The title uses a character the font has no glyph for, which the run reports as a warning
    // after ready. The second reply replaces the title.
    s.chat.On(any, {Reply::Json(ReplyPatch("plt.plot([0, 1], [1, 0], color='blue')",
                                           "plt.plot([0, 1], [1, 0], color='blue')\nplt.title('\\U000E0100')")),
                    Reply::Json(ReplyPatch("plt.title('\\U000E0100')", "plt.title('x')"))});
    auto end = s.run(s.request(kOptimize, "圆", kBlue));
    EXPECT_EQ(end.name, "ai:workflow_succeeded");
    EXPECT_EQ(end.payload["attempt"], 2);
    auto warnings = s.sink.named("run:warning");
    ASSERT_EQ(warnings.size(), 1u);
    // The warning's message is what the repair prompt must carry as the run error.
    const std::string problem = warnings[0].payload["message"];
    auto prompts = s.userPrompts();
    ASSERT_EQ(prompts.size(), 2u);
    EXPECT_NE(prompts[1].find("运行错误：\n" + problem), std::string::npos) << prompts[1];
    EXPECT_EQ(s.code("圆"), "import matplotlib.pyplot as plt\nplt.plot([0, 1], [1, 0], color='blue')\nplt.title('x')\nplt.show()\n");
}

TEST(AIWorkflowSession, VisualiseReplacesTheUntouchedTemplateAndAppendsToEditedCode) {
    const std::string generated = "import matplotlib.pyplot as plt\nplt.plot([0, 1], [0, 1])\nplt.show()";
    struct Case {
        std::string name;
        bool edit;
        int startLine;
    };
    for (const auto& c : std::vector<Case>{{"untouched template", false, 1}, {"edited template", true, 16}}) {
        Stack s;
        ASSERT_TRUE(s.scenes.CreateScript("抛物线"));
        std::string start = s.code("抛物线");
        if (c.edit)
            start.replace(start.find("dpi=120"), 7, "dpi=100");
        s.chat.Always(Reply::Json("```python\n" + generated + "\n```"));
        auto request = s.request(kVisualize, "抛物线", start);
        request.selection = {{.kind = "text", .text = "画出 y=x"}};
        auto end = s.run(request);
        auto applied = s.sink.named("ai:workflow_code_applied");
        ASSERT_EQ(applied.size(), 1u) << c.name;
        EXPECT_EQ(applied[0].payload["changedRanges"][0]["startLine"], c.startLine) << c.name;
        if (c.edit) {
            // Appended after the template's own show(), which opens its empty window first.
            EXPECT_EQ(s.code("抛物线"), start + "\n\n" + generated) << c.name;
        } else {
            EXPECT_EQ(end.name, "ai:workflow_succeeded") << c.name;
            EXPECT_EQ(s.code("抛物线"), generated) << c.name;
        }
    }
}

// A model that refuses pictures gets the note's text alone once more, and the session says so in a
// notice before the code comes; the figure is drawn as from any other answer.
TEST(AIWorkflowSession, AModelThatRefusesPicturesGetsTheTextAloneAndANotice) {
    const std::string generated = "import matplotlib.pyplot as plt\nplt.plot([0, 1], [0, 1])\nplt.show()";
    Stack s;
    s.scene("直线", kBlue);
    // The fake server refuses requests that carry an image, which forces the text-only retry.
    s.chat.RefuseImages(true);
    s.chat.Always(Reply::Json("```python\n" + generated + "\n```"));
    auto request = s.request(kVisualize, "直线", kBlue);
    request.selection = {{.kind = "text", .text = "画出 y=x"},
                         {.kind = "image", .name = "图.png", .dataUrl = "data:image/png;base64,iVBORw0KGgo="}};
    auto end = s.run(request);
    EXPECT_EQ(end.name, "ai:workflow_succeeded");
    auto requests = s.chat.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_TRUE(requests[0].HasImage());
    EXPECT_FALSE(requests[1].HasImage());
    // The retry sends the same user prompt with the picture left out.
    EXPECT_EQ(requests[1].UserPrompt(), requests[0].UserPrompt());
    auto notices = s.sink.named("ai:workflow_notice");
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].payload["sessionId"], "aiwf-1");
    EXPECT_NE(notices[0].payload["message"].get<std::string>().find("图片"), std::string::npos);
    auto names = s.sink.names();
    // The notice is sent before the code is applied.
    EXPECT_LT(std::ranges::find(names, "notice") - names.begin(), std::ranges::find(names, "code_applied") - names.begin());
}

// Whatever the service echoes back, no event of the session carries the key.
TEST(AIWorkflowSession, NoEventCarriesTheKeyAServiceEchoes) {
    const std::string key = "sk-echoed-0123456789abcdef";
    Stack s;
    s.scene("圆", kBlue);
    // The 401 body echoes the key back inside the error message.
    s.chat.Always(Reply::Error(401, R"({"error":{"message":"Incorrect API key provided: )" + key + R"("}})"));
    auto request = s.request(kOptimize, "圆", kBlue);
    request.settings.key = key;
    auto end = s.run(request);
    EXPECT_EQ(end.name, "ai:workflow_failed");
    EXPECT_EQ(end.payload["kind"], "ai_error");
    // The key is masked with asterisks in the error text.
    EXPECT_NE(end.payload["errorText"].get<std::string>().find("Incorrect API key provided: ********"), std::string::npos)
        << end.payload.dump();
    for (const auto& e : s.sink.all())
        EXPECT_EQ(e.payload.dump().find("sk-echoed"), std::string::npos) << e.name << ": " << e.payload.dump();
}

// A repair that hands back a code which already failed is not run again; the next request says so.
TEST(AIWorkflowSession, ACodeThatFailedBeforeIsNotRunAgain) {
    Stack s;
    s.scene("圆", kDividing);
    // The patch leaves k = 1 / 0 unchanged, so the first two answers give back the starting code,
    // which already failed.
    const auto same = Reply::Json(ReplyPatch("k = 1 / 0", "k = 1 / 0"));
    s.chat.On(any, {same, same, Reply::Json(ReplyPatch("k = 1 / 0", "k = 1"))});
    // A repair request counts its starting code as failed with its errorText, which appears in the
    // later prompts.
    auto request = s.request(kRepair, "圆", kDividing);
    auto end = s.run(request);
    EXPECT_EQ(end.name, "ai:workflow_succeeded");
    EXPECT_EQ(end.payload["attempt"], 3);
    auto prompts = s.userPrompts();
    ASSERT_EQ(prompts.size(), 3u);
    EXPECT_EQ(prompts[0].find(kMsgCodeFailedBefore), std::string::npos);
    for (int i : {1, 2}) {
        // Each repeat is refused without a run, and the next prompt adds kMsgCodeFailedBefore
        // after the error text.
        EXPECT_NE(prompts[i].find(std::string(request.errorText) + "\n" + std::string(kMsgCodeFailedBefore)),
                  std::string::npos)
            << prompts[i];
    }
    EXPECT_EQ(s.sink.named("run:started").size(), 1u) << "only the new code ran";
    std::vector<int> checked;
    for (const auto& e : s.sink.named("ai:workflow_state_changed"))
        if (e.payload["state"] == "checking")
            checked.push_back(e.payload["attempt"]);
    // Only attempt 3 reached the checking state.
    EXPECT_EQ(checked, std::vector<int>{3});
}

TEST(AIWorkflowSession, ShutdownInterruptsTheSessionAndJoinsIt) {
    Stack s;
    s.scene("圆", kBlue);
    Reply slow;
    slow.holdHeaders = true;
    s.chat.Always(slow);
    // The session stays inside its held AI call while Shutdown runs.
    auto session = s.workflows.Start(s.request(kOptimize, "圆", kBlue));
    ASSERT_TRUE(session);
    ASSERT_TRUE(s.chat.WaitRequests(1));
    s.workflows.Shutdown();
    // Joined: the end was reported before Shutdown returned.
    auto ends = s.sink.named("ai:workflow_interrupted");
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_EQ(ends[0].payload["sessionId"], session->id);
    // After Shutdown, later starts are refused.
    EXPECT_FALSE(s.workflows.Start(s.request(kOptimize, "圆", kBlue)));
}

}  // namespace
}  // namespace glyphwick::ai::workflow::testing
