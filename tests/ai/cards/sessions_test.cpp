/*
 * Tests the design-card sessions end to end against a real workspace manager, scene store and card
 * store in a temporary application root. The chat client can be held mid-answer, and an event sink
 * records what the sessions emit. The cases cover generation, optimisation, refused pictures, bad
 * replies, start checks, stopping and shutting down during the AI call, and scenes or workspaces
 * changed while the call is held. Session work runs on another thread, so assertions wait on
 * events or recorded requests instead of sleeping.
 */
#include "ai/cards/sessions.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "ai/openai/failure.h"
#include "store/scene_store.h"
#include "support/temp_app_root.h"
#include "workspaces/workspace_manager.h"

namespace glyphwick::ai::cards {
namespace {

namespace stdfs = std::filesystem;
using namespace std::chrono_literals;
using namespace glyphwick::designcards;  // the card store the sessions write into

constexpr std::string_view kReply =
    "<title>正弦</title><plan>x = sin(t)</plan><svg_code><svg viewBox=\"0 0 10 10\"/></svg_code>";

// A chat client the test holds while it answers; it records what it was sent.
class HeldChat final : public glyphwick::ai::provider::ChatClient {
public:
    // Records the request and notifies before blocking, so WaitRequests returns while the call is
    // still held. The wait ends on Release or when the stop token fires (condition_variable_any's
    // stop_token overload); in the second case held_ may still be true.
    Result<std::string> Chat(std::stop_token stop, const glyphwick::ai::provider::ChatRequest& request) override {
        std::unique_lock lock(mu_);
        requests_.push_back(request);
        changed_.notify_all();
        changed_.wait(lock, stop, [this] { return !held_; });
        // As an answer that was already on its way when the stop came.
        if (stop.stop_requested() && !answerAfterStop_)
            return Fail("request canceled");
        // The refusal comes as an HTTP 400 status error. The picture test shows the session
        // answering it by sending the text again without images.
        if (refusePictures_ && !request.images.empty())
            return Fail(glyphwick::ai::openai::StatusError(400, "image_url is not supported"));
        return reply_;
    }

    void Hold() { set([this] { held_ = true; }); }
    void Release() { set([this] { held_ = false; }); }
    void Reply(std::string reply) { set([&] { reply_ = std::move(reply); }); }
    void AnswerAfterStop() { set([this] { answerAfterStop_ = true; }); }
    // Answers a request with pictures as a model that cannot read them does.
    void RefusePictures() { set([this] { refusePictures_ = true; }); }
    // Waits until n requests have arrived.
    bool WaitRequests(std::size_t n) {
        std::unique_lock lock(mu_);
        // Bounded at 30 seconds, so a session that never calls fails the assertion instead of
        // hanging the test.
        return changed_.wait_for(lock, 30s, [&] { return requests_.size() >= n; });
    }
    // Returns a copy, so a test can inspect it while a session may still be calling Chat.
    std::vector<glyphwick::ai::provider::ChatRequest> Requests() {
        std::lock_guard lock(mu_);
        return requests_;
    }

private:
    // Each setter changes state under mu_ and notifies, so a Chat blocked on held_ wakes as soon
    // as Release runs.
    template <typename F>
    void set(F f) {
        std::lock_guard lock(mu_);
        f();
        changed_.notify_all();
    }
    std::mutex mu_;
    std::condition_variable_any changed_;
    std::vector<glyphwick::ai::provider::ChatRequest> requests_;
    // Every request gets this reply until Reply replaces it, and the same text answers repeated
    // requests.
    std::string reply_{kReply};
    bool held_ = false;
    bool answerAfterStop_ = false;
    bool refusePictures_ = false;
};

class NoPrompts final : public glyphwick::ai::prompts::PromptLoader {
public:
    // The prompt's name serves as its text, so a test can tell which prompt became the system
    // prompt by comparing with PromptName.
    std::string Load(std::string_view name) const override { return std::string(name); }
};

class RecordingSink final : public events::EventSink {
public:
    void Emit(std::string_view name, const OrderedJson& payload) override {
        std::lock_guard lock(mu_);
        events_.emplace_back(std::string(name), payload);
        changed_.notify_all();
    }
    // The record of the nth event of this name, waiting for it; null when none came.
    OrderedJson WaitFor(std::string_view name, std::size_t nth = 1) {
        std::unique_lock lock(mu_);
        OrderedJson found;
        // Matches are counted from the start on each wake-up, so an event that came before the
        // call is found too. On timeout, found stays a null JSON value.
        changed_.wait_for(lock, 30s, [&] {
            std::size_t seen = 0;
            for (auto& [n, p] : events_)
                if (n == name && ++seen == nth) {
                    found = p;
                    return true;
                }
            return false;
        });
        return found;
    }
    // Returned in emission order; several tests compare the whole list to show that no other event
    // was sent.
    std::vector<std::string> Names() {
        std::lock_guard lock(mu_);
        std::vector<std::string> out;
        for (auto& [n, _] : events_)
            out.push_back(n);
        return out;
    }

private:
    std::mutex mu_;
    std::condition_variable changed_;
    std::vector<std::pair<std::string, OrderedJson>> events_;
};

// Members are built top to bottom and destroyed in reverse, so the sessions go first and
// everything they reference outlives them.
struct Fixture {
    testing::TempAppRoot root;
    workspaces::Manager workspaces;
    store::Store scenes{workspaces};
    Store cards{scenes};
    HeldChat chat;
    NoPrompts prompts;
    CardAI cardAI{chat, prompts};
    CardBuilder builder{cards, scenes, workspaces, cardAI};
    RecordingSink sink;  // outlives the sessions, whose task emits
    CardSessions sessions{builder, sink};

    // Creating 甲 makes it current, so the scene 圆 is created inside 甲.
    Fixture() {
        EXPECT_TRUE(workspaces.Create("甲"));
        EXPECT_TRUE(scenes.CreateScript("圆"));
    }
    stdfs::path cardsDir(std::string_view workspace = "甲", std::string_view scene = "圆") const {
        // Built from the on-disk layout root/Scripts/<workspace>/<scene>/<cards dir>, bypassing
        // the stores so the tests see what was actually written.
        return root / "Scripts" / workspace / scene / kCardsDir;
    }
    std::vector<std::string> cardIDs(std::string_view workspace = "甲", std::string_view scene = "圆") const {
        std::vector<std::string> out;
        if (stdfs::exists(cardsDir(workspace, scene)))
            for (auto& e : stdfs::directory_iterator(cardsDir(workspace, scene)))
                out.push_back(e.path().filename().string());
        // Sorted because directory iteration order is unspecified.
        std::ranges::sort(out);
        return out;
    }
    // One text item and one image with a data URL, so a generation sends exactly one picture. The
    // first settings entry is the mode and the last the model, as the checks below read them back.
    Result<session::Session> generate(std::string scene = "圆") {
        return sessions.Start({.kind = "generate",
                               .sceneName = std::move(scene),
                               .selection = {{.kind = "text", .text = "单位圆"},
                                             {.kind = "image", .alt = "草图", .dataUrl = "data:image/png;base64,AA"}},
                               .settings = {"custom", "http://127.0.0.1:9/v1", "k", "m"}});
    }
};

TEST(CardSessions, GenerationStoresTheCardAndReportsIt) {
    Fixture f;
    auto started = f.generate();
    ASSERT_TRUE(started) << started.error().Message();
    // IDs count from dcs-1 for each sessions object, and the session shows as working right after
    // Start returns.
    EXPECT_EQ(ToJson(*started).dump(), R"({"sessionId":"dcs-1","sceneName":"圆","kind":"generate","state":"working"})");
    auto done = f.sink.WaitFor("designcard:succeeded");
    ASSERT_FALSE(done.is_null()) << ::testing::PrintToString(f.sink.Names());
    // Once succeeded has arrived the list is complete: only started precedes it.
    EXPECT_EQ(f.sink.Names(), (std::vector<std::string>{"designcard:started", "designcard:succeeded"}));
    EXPECT_EQ(f.sink.WaitFor("designcard:started").dump(), R"({"sessionId":"dcs-1","sceneName":"圆","kind":"generate"})");
    EXPECT_EQ(done["sessionId"], "dcs-1");
    EXPECT_EQ(done["sceneName"], "圆");
    EXPECT_EQ(done["source"], "custom");
    EXPECT_EQ(done["card"]["id"], "card-001");
    EXPECT_EQ(done["card"]["title"], "正弦");
    EXPECT_EQ(done["card"]["plan"], "x = sin(t)");

    EXPECT_EQ(f.cardIDs(), std::vector<std::string>{"card-001"});
    EXPECT_EQ(testing::ReadFile(f.cardsDir() / "card-001" / kSvgFile), "<svg viewBox=\"0 0 10 10\"/>\n");
    // Generation writes the card but records no version; versions come from optimisation, tested
    // below.
    EXPECT_TRUE(f.cards.ListVersions("圆", "card-001").value().empty()) << "generation records no version";

    auto sent = f.chat.Requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].systemPrompt, glyphwick::ai::prompts::PromptName("generate"));
    EXPECT_NE(sent[0].userPrompt.find("选中文本：\n1. 单位圆"), std::string::npos) << sent[0].userPrompt;
    EXPECT_EQ(sent[0].images, std::vector<std::string>{"data:image/png;base64,AA"});
    EXPECT_EQ(sent[0].settings.model, "m");
    // The slot is free again: the next session starts and counts on.
    ASSERT_EQ(f.generate().value().id, "dcs-2");
    f.sink.WaitFor("designcard:succeeded", 2);
}

// A model that cannot read the sketch gets the text alone; the card is made and a notice says so.
TEST(CardSessions, AModelThatRefusesPicturesStillMakesTheCardWithANotice) {
    Fixture f;
    // The first request carries the image and is refused, and the second, without images,
    // succeeds. The notice is emitted between started and succeeded.
    f.chat.RefusePictures();
    ASSERT_TRUE(f.generate());
    auto done = f.sink.WaitFor("designcard:succeeded");
    ASSERT_FALSE(done.is_null()) << ::testing::PrintToString(f.sink.Names());
    EXPECT_EQ(f.sink.Names(),
              (std::vector<std::string>{"designcard:started", "designcard:notice", "designcard:succeeded"}));
    auto notice = f.sink.WaitFor("designcard:notice");
    EXPECT_EQ(notice["sessionId"], "dcs-1");
    EXPECT_NE(notice["message"].get<std::string>().find("图片"), std::string::npos) << notice.dump();
    auto sent = f.chat.Requests();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].images.size(), 1u);
    EXPECT_TRUE(sent[1].images.empty());
    EXPECT_EQ(f.cardIDs(), std::vector<std::string>{"card-001"});
}

TEST(CardSessions, AReplyWithoutAnSvgFailsAndStoresNothing) {
    Fixture f;
    // The svg section holds no svg element, so parsing fails before the card store is reached.
    f.chat.Reply("<title>t</title><plan>p</plan><svg_code>rect 0 0 1 1</svg_code>");
    ASSERT_TRUE(f.generate());
    auto failed = f.sink.WaitFor("designcard:failed");
    EXPECT_EQ(failed.dump(), R"({"sessionId":"dcs-1","sceneName":"圆","errorText":"AI 返回的 svg 格式无效"})");
    EXPECT_TRUE(f.cardIDs().empty());
}

TEST(CardSessions, StartChecks) {
    Fixture f;
    // A blank scene name and an unknown kind are rejected by Start itself; the final Names check
    // shows these emit nothing.
    EXPECT_EQ(f.generate(" ").error().Message(), "缺少场景名, 无法启动设计卡片会话");
    EXPECT_EQ(f.sessions.Start({.kind = "repair", .sceneName = "圆"}).error().Message(), "未知的设计卡片会话类型: repair");
    f.chat.Hold();
    ASSERT_TRUE(f.generate());
    // Waiting for the request makes sure the first session is running when the second start is
    // tried.
    ASSERT_TRUE(f.chat.WaitRequests(1));
    EXPECT_EQ(f.generate().error().Message(), "已有设计卡片会话正在运行, 请先等待完成或中断");
    EXPECT_EQ(f.sessions.Stop("dcs-9").error().Message(), "设计卡片会话不存在或已结束");
    f.chat.Release();
    f.sink.WaitFor("designcard:succeeded");
    // A finished session cannot be stopped and reports the same error as an unknown ID.
    EXPECT_EQ(f.sessions.Stop("dcs-1").error().Message(), "设计卡片会话不存在或已结束");
    EXPECT_EQ(f.sink.Names(), (std::vector<std::string>{"designcard:started", "designcard:succeeded"}));
}

TEST(CardSessions, StopDuringTheAICallLeavesNoCard) {
    // Whether the client gives up at the stop or its answer arrives all the same, nothing is stored.
    for (bool answerAfterStop : {false, true}) {
        Fixture f;
        f.chat.Hold();
        if (answerAfterStop)
            f.chat.AnswerAfterStop();
        ASSERT_TRUE(f.generate());
        ASSERT_TRUE(f.chat.WaitRequests(1));
        ASSERT_TRUE(f.sessions.Stop("dcs-1"));
        auto interrupted = f.sink.WaitFor("designcard:interrupted");
        EXPECT_EQ(interrupted.dump(), R"({"sessionId":"dcs-1","sceneName":"圆","message":"已中断设计卡片生成"})")
            << answerAfterStop;
        EXPECT_EQ(f.sink.Names(), (std::vector<std::string>{"designcard:started", "designcard:interrupted"}));
        EXPECT_TRUE(f.cardIDs().empty()) << answerAfterStop;
    }
}

TEST(CardSessions, OptimisationRewritesTheCardAndRecordsAVersion) {
    Fixture f;
    // The scene's first card, so its ID is card-001, as the prompt check at the end expects. The
    // reply's title tag is empty, so the old title should stay.
    auto card = f.cards.Create("圆", "旧标题", "old plan", "<svg>old</svg>").value();
    f.chat.Reply("```\n<title></title><plan>new plan</plan><svg_code><svg>new</svg></svg_code>\n```");
    // A trimmed instruction becomes the version note, and an empty one gets the default note. n
    // counts versions before the round, and since generation records none here, the (n+1)th
    // succeeded event belongs to this round.
    for (std::string instruction : {"  加粗 ", ""}) {
        auto n = f.cards.ListVersions("圆", card.meta.id).value().size();
        ASSERT_TRUE(f.sessions.Start({.kind = "optimize",
                                      .sceneName = "圆",
                                      .cardId = card.meta.id,
                                      .instruction = instruction,
                                      .settings = {"free", "", "", ""}}));
        auto done = f.sink.WaitFor("designcard:succeeded", n + 1);
        ASSERT_FALSE(done.is_null()) << ::testing::PrintToString(f.sink.Names());
        EXPECT_EQ(done["card"]["title"], "旧标题") << "a blank title keeps the old one";
        EXPECT_EQ(done["card"]["plan"], "new plan");
        EXPECT_EQ(done["source"], "free");
        auto versions = f.cards.ListVersions("圆", card.meta.id).value();
        ASSERT_EQ(versions.size(), n + 1);
        EXPECT_EQ(versions.back().note, instruction.empty() ? "AI 优化设计卡版本" : "加粗");
        EXPECT_EQ(versions.back().plan, "new plan");
        EXPECT_EQ(versions.back().svg, "<svg>new</svg>");
    }
    // The card's plan file holds the last plan plus a line feed, as the svg file does in the first
    // test.
    EXPECT_EQ(testing::ReadFile(f.cardsDir() / card.meta.id / kPlanFile), "new plan\n");
    // Only the first request is checked: the stored old plan is embedded with its line feed, so a
    // blank line precedes the closing fence.
    auto first = f.chat.Requests().at(0);
    EXPECT_EQ(first.systemPrompt, glyphwick::ai::prompts::PromptName("optimize"));
    EXPECT_NE(first.userPrompt.find("卡片ID：card-001\n\n用户优化要求：\n加粗\n\n当前 plan.py：\n```python\nold plan\n\n```"),
              std::string::npos)
        << first.userPrompt;
    EXPECT_TRUE(first.images.empty());
}

TEST(CardSessions, OptimisingAMissingCardFailsInTheStore) {
    Fixture f;
    // The store fails reading the card's meta.json before any AI request is sent.
    ASSERT_TRUE(f.sessions.Start({.kind = "optimize", .sceneName = "圆", .cardId = "card-007"}));
    auto failed = f.sink.WaitFor("designcard:failed");
    EXPECT_NE(failed["errorText"].get<std::string>().find("meta.json"), std::string::npos) << failed.dump();
    EXPECT_TRUE(f.chat.Requests().empty());
}

TEST(CardSessions, TheCardGoesToTheSceneTheSessionStartedIn) {
    Fixture f;
    // Creating 乙 makes it current and 圆 is created there too, so both workspaces hold a scene 圆.
    // Switching back makes 甲 the session's workspace.
    ASSERT_TRUE(f.workspaces.Create("乙"));
    ASSERT_TRUE(f.scenes.CreateScript("圆"));
    ASSERT_TRUE(f.workspaces.Switch("甲"));
    f.chat.Hold();
    ASSERT_TRUE(f.generate());
    ASSERT_TRUE(f.chat.WaitRequests(1));
    // The AI call holds no workspace: switching away does not wait for it.
    ASSERT_TRUE(f.workspaces.Switch("乙"));
    f.chat.Release();
    ASSERT_FALSE(f.sink.WaitFor("designcard:succeeded").is_null()) << ::testing::PrintToString(f.sink.Names());
    // The card lands under 甲 although 乙 is current when the answer arrives.
    EXPECT_EQ(f.cardIDs("甲"), std::vector<std::string>{"card-001"});
    EXPECT_TRUE(f.cardIDs("乙").empty());
}

TEST(CardSessions, ASceneOrWorkspaceGoneDuringTheAICallIsNotBroughtBack) {
    struct Case {
        std::string name;
        std::function<void(Fixture&)> meanwhile;
        std::string error;
        stdfs::path gone;
    };
    // Each case changes the target during the held call. The session must fail with the given
    // message prefix, and the old path must not be recreated by the card write.
    for (auto& c : std::vector<Case>{
             {"scene deleted", [](Fixture& f) { ASSERT_TRUE(f.scenes.DeleteScript("圆")); },
              R"(场景 "圆" 已被改名或删除, 设计卡片没有保存)", "Scripts/甲/圆"},
             {"scene renamed", [](Fixture& f) { ASSERT_TRUE(f.scenes.RenameScript("圆", "方")); },
              R"(场景 "圆" 已被改名或删除, 设计卡片没有保存)", "Scripts/甲/圆"},
             {"workspace renamed",
              [](Fixture& f) {
                  // Creating 乙 first moves the current workspace away from 甲 before 甲 is renamed
                  // to 丙.
                  ASSERT_TRUE(f.workspaces.Create("乙"));
                  ASSERT_TRUE(f.workspaces.Rename("甲", "丙"));
              },
              R"(工作区 "甲" 已被改名或删除, 设计卡片没有保存)", "Scripts/甲"},
         }) {
        Fixture f;
        f.chat.Hold();
        ASSERT_TRUE(f.generate());
        ASSERT_TRUE(f.chat.WaitRequests(1));
        c.meanwhile(f);
        f.chat.Release();
        auto failed = f.sink.WaitFor("designcard:failed");
        ASSERT_FALSE(failed.is_null()) << c.name << ::testing::PrintToString(f.sink.Names());
        EXPECT_TRUE(failed["errorText"].get<std::string>().starts_with(c.error)) << c.name << ": " << failed.dump();
        // The old scene or workspace directory must stay absent: saving the card did not bring it
        // back.
        EXPECT_FALSE(stdfs::exists(f.root / c.gone.string())) << c.name;
    }
}

TEST(CardSessions, ShutdownStopsTheSessionAndJoinsIt) {
    Fixture f;
    f.chat.Hold();
    ASSERT_TRUE(f.generate());
    ASSERT_TRUE(f.chat.WaitRequests(1));
    f.sessions.Shutdown();
    // Joined: the session's end is already reported.
    EXPECT_EQ(f.sink.Names(), (std::vector<std::string>{"designcard:started", "designcard:interrupted"}));
    EXPECT_TRUE(f.cardIDs().empty());
    // After shutdown, new sessions are refused, and calling Shutdown again returns normally.
    EXPECT_EQ(f.generate().error().Message(), "程序正在退出, 无法启动设计卡片会话");
    f.sessions.Shutdown();
}

TEST(CardSessions, SynchronousBuildsRunInTheCallerAndStopAtShutdown) {
    Fixture f;
    f.chat.Reply("<plan>p</plan><svg_code><svg/></svg_code>");
    // Build hands its result to the caller instead of emitting events.
    auto built = f.sessions.Build({.kind = "generate", .sceneName = "圆", .settings = {"custom", "", "", ""}});
    ASSERT_TRUE(built) << built.error().Message();
    EXPECT_EQ(ToJson(*built)["card"]["id"], "card-001");
    EXPECT_EQ(ToJson(*built)["card"]["title"], "card-001") << "a reply without a title names the card by its ID";
    EXPECT_EQ(ToJson(*built)["source"], "custom");
    EXPECT_TRUE(f.sink.Names().empty()) << "no session, no events";

    f.chat.Hold();
    f.chat.AnswerAfterStop();
    // The second build blocks on the held chat in its own thread. AnswerAfterStop makes the chat
    // answer even after the stop, yet Build still fails and no second card is stored.
    std::jthread caller([&] {
        auto stopped = f.sessions.Build({.kind = "generate", .sceneName = "圆"});
        EXPECT_FALSE(stopped);
    });
    // This is request 2 overall, because the first build already sent one.
    ASSERT_TRUE(f.chat.WaitRequests(2));
    f.sessions.Shutdown();
    caller.join();
    EXPECT_EQ(f.cardIDs(), std::vector<std::string>{"card-001"});
}

}  // namespace
}  // namespace glyphwick::ai::cards
