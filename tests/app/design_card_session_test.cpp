// Design cards made by the AI, through the real program in serve mode and a loopback chat server.

#include <signal.h>

#include <gtest/gtest.h>

#include "app/program.h"
#include "fakes/chat_server.h"
#include "support/temp_app_root.h"

namespace glyphwick::testing {
namespace {

using fakes::ChatServer;
using fakes::Reply;

// A small PNG data URL used as the selected picture. The first test checks that the AI request
// carries it unchanged as the image part's URL.
constexpr std::string_view kPicture = "data:image/png;base64,iVBORw0KGgo=";

// Builds a matcher for ChatServer::On that is true when the prompt contains the given text. The
// text is moved into the lambda, so the matcher owns its copy after this call returns.
std::function<bool(std::string_view)> mentions(std::string text) {
    return [text = std::move(text)](std::string_view prompt) { return prompt.find(text) != std::string_view::npos; };
}

// A reply whose headers are held back, so the AI request stays open until the client closes it.
// The stop and shutdown tests rely on this to have a session that is still working.
Reply held() {
    Reply reply;
    reply.holdHeaders = true;
    return reply;
}

// Each test gets a fresh app root, a loopback chat server and the program in serve mode. Member
// order matters: root and chat are built before program, which is started in its initializer with
// the root's path.
class DesignCardSessions : public ::testing::Test {
protected:
    TempAppRoot root;
    ChatServer chat;
    std::unique_ptr<Program> program = Program::Serve(root.Path());
    std::unique_ptr<EventStream> events;

    // The event stream connects before any session starts, so no event is missed. The canned
    // replies are chosen by a phrase in the prompt, and scene 圆 is made first because every
    // request names it.
    void SetUp() override {
        ASSERT_TRUE(program);
        events = std::make_unique<EventStream>(program->Port(), program->Token());
        ASSERT_TRUE(events->Connected());
        program->Result("CreateScript", Json{"圆"});
        // The closing svg_code tag comes in its own chunk, so the card only parses once the
        // streamed pieces have been joined.
        chat.On(mentions("单位圆"), {Reply::Stream({"<title>单位圆</title>\n<plan>\ncircle = 1\n</plan>\n",
                                                     "<svg_code><svg viewBox=\"0 0 10 10\"><circle r=\"1\"/></svg>",
                                                     "</svg_code>"})});
        chat.On(mentions("没有图"), {Reply::Json("<title>t</title><plan>p</plan><svg_code>circle</svg_code>")});
        chat.On(mentions("慢慢来"), {held()});
        // The title is empty, and the optimise test expects the card to keep 单位圆, so an empty
        // title does not replace the stored one.
        chat.On(mentions("用户优化要求"),
                {Reply::Json("<title></title><plan>circle = 2</plan><svg_code><svg><circle r=\"2\"/></svg></svg_code>")});
    }

    // Custom AI settings aimed at the loopback server; the first test checks that sk-test arrives
    // as the Bearer token.
    Json settings() const { return {{"mode", "custom"}, {"url", chat.URL()}, {"key", "sk-test"}, {"model", "m"}}; }
    // A generate request for scene 圆 with one text item and one image item selected. The cardId
    // and instruction are empty because generation makes a new card.
    Json generation(std::string text) const {
        return {{"kind", "generate"},
                {"sceneName", "圆"},
                {"cardId", ""},
                {"instruction", ""},
                {"settings", settings()},
                {"selection",
                 {{"items",
                   Json::array({{{"kind", "text"}, {"text", text}},
                                {{"kind", "image"}, {"name", "a.png"}, {"alt", "草图"}, {"dataUrl", kPicture},
                                 {"relativePath", "assets/001-a.png"}}})}}}};
    }
    // Counts the cards of scene 圆; failed and stopped sessions must leave this at zero.
    std::size_t cardCount() { return program->Result("ListDesignCards", Json{"圆"}).size(); }
};

// StartDesignCardSession answers at once with state working and a session id that counts up within
// the program, dcs-1 then dcs-2. Its outcome arrives only as events.
TEST_F(DesignCardSessions, GenerationFromTextAndPictureThenOptimisation) {
    auto session = program->Result("StartDesignCardSession", Json::array({generation("单位圆")}));
    EXPECT_EQ(session, Json::parse(R"({"sessionId":"dcs-1","sceneName":"圆","kind":"generate","state":"working"})"));
    auto done = events->WaitFor("designcard:succeeded");
    ASSERT_TRUE(done) << ::testing::PrintToString(events->Names());
    EXPECT_EQ(*events->WaitFor("designcard:started"),
              Json::parse(R"({"sessionId":"dcs-1","sceneName":"圆","kind":"generate"})"));
    EXPECT_EQ((*done)["source"], "custom");
    EXPECT_EQ((*done)["card"]["id"], "card-001");
    EXPECT_EQ((*done)["card"]["title"], "单位圆");
    EXPECT_EQ((*done)["card"]["svg"], R"(<svg viewBox="0 0 10 10"><circle r="1"/></svg>)");
    // The streamed plan block "\ncircle = 1\n" is stored as "circle = 1\n": the leading newline is
    // dropped and the trailing one kept.
    EXPECT_EQ(program->Result("GetDesignCard", Json{"圆", "card-001"})["plan"], "circle = 1\n");

    // The request carried the selected text in the user message and the picture as an image part.
    auto requests = chat.Requests();
    ASSERT_EQ(requests.size(), 1u);
    // The user message is messages[1]. Its content is a list of parts: the text part first, the
    // image part second.
    auto user = requests[0].Json()["messages"][1]["content"];
    ASSERT_TRUE(user.is_array()) << user.dump();
    EXPECT_NE(user[0]["text"].get<std::string>().find("选中文本：\n1. 单位圆\n\n选中图片：\n1. 草图 (assets/001-a.png)"),
              std::string::npos)
        << user.dump();
    EXPECT_EQ(user[1]["image_url"]["url"], kPicture);
    EXPECT_EQ(requests[0].Header("Authorization"), "Bearer sk-test");

    Json optimise = {{"kind", "optimize"}, {"sceneName", "圆"},     {"cardId", "card-001"},
                     {"instruction", "半径改成 2"}, {"settings", settings()}, {"selection", nullptr}};
    EXPECT_EQ(program->Result("StartDesignCardSession", Json::array({optimise}))["sessionId"], "dcs-2");
    // The count 2 waits for a second succeeded event, because the one from generation is already
    // in the stream.
    auto optimised = events->WaitFor("designcard:succeeded", 60s, 2);
    ASSERT_TRUE(optimised) << ::testing::PrintToString(events->Names());
    EXPECT_EQ((*optimised)["card"]["title"], "单位圆");
    EXPECT_EQ((*optimised)["card"]["plan"], "circle = 2");
    // Optimising adds a version record. The first is labelled 版本01, keeps the instruction as its
    // note and holds the new svg.
    auto versions = program->Result("ListDesignCardVersions", Json{"圆", "card-001"});
    ASSERT_EQ(versions.size(), 1u);
    EXPECT_EQ(versions[0]["label"], "版本01");
    EXPECT_EQ(versions[0]["note"], "半径改成 2");
    EXPECT_EQ(versions[0]["svg"], R"(<svg><circle r="2"/></svg>)");
    // The second request quotes the plan as stored before optimising (circle = 1), so the prompt
    // is built from the saved card.
    EXPECT_NE(chat.Requests().at(1).UserPrompt().find("当前 plan.py：\n```python\ncircle = 1\n"), std::string::npos);

    // The synchronous call answers with the result record itself.
    optimise["instruction"] = "再改一次";
    // OptimizeDesignCard does the same work synchronously and returns the result record; it adds a
    // second version.
    auto result = program->Result("OptimizeDesignCard", Json::array({optimise}));
    EXPECT_EQ(result["source"], "custom");
    EXPECT_EQ(result["card"]["id"], "card-001");
    EXPECT_EQ(program->Result("ListDesignCardVersions", Json{"圆", "card-001"}).size(), 2u);
}

// The reply's svg_code holds "circle" rather than an svg element. The session fails with that
// message and writes no card, and the synchronous generate call reports the same text as its
// error.
TEST_F(DesignCardSessions, AReplyWithoutAnSvgFails) {
    program->Result("StartDesignCardSession", Json::array({generation("没有图")}));
    auto failed = events->WaitFor("designcard:failed");
    ASSERT_TRUE(failed) << ::testing::PrintToString(events->Names());
    EXPECT_EQ(*failed, Json::parse(R"({"sessionId":"dcs-1","sceneName":"圆","errorText":"AI 返回的 svg 格式无效"})"));
    EXPECT_EQ(cardCount(), 0u);
    EXPECT_EQ(program->Error("GenerateDesignCardFromSelection", Json::array({generation("没有图")})),
              "AI 返回的 svg 格式无效");
}

TEST_F(DesignCardSessions, StopLeavesNoCardAndChecksComeFirst) {
    program->Result("StartDesignCardSession", Json::array({generation("慢慢来")}));
    // WaitHolding(0) waits until the first request is being held, so the session is surely
    // mid-request when the checks below run.
    ASSERT_TRUE(chat.WaitHolding(0));
    EXPECT_EQ(program->Error("StartDesignCardSession", Json::array({generation("单位圆")})),
              "已有设计卡片会话正在运行, 请先等待完成或中断");
    EXPECT_EQ(program->Error("StopDesignCardSession", Json{"dcs-9"}), "设计卡片会话不存在或已结束");
    // Stopping the running session returns null; the interrupted event follows, and the server
    // sees the client close the request.
    EXPECT_TRUE(program->Result("StopDesignCardSession", Json{"dcs-1"}).is_null());
    auto interrupted = events->WaitFor("designcard:interrupted");
    ASSERT_TRUE(interrupted) << ::testing::PrintToString(events->Names());
    EXPECT_EQ(*interrupted, Json::parse(R"({"sessionId":"dcs-1","sceneName":"圆","message":"已中断设计卡片生成"})"));
    EXPECT_EQ(chat.WaitEnded(0), fakes::End::ClientClosed) << "the stop closes the AI request";
    EXPECT_EQ(cardCount(), 0u);

    auto kind = generation("单位圆");
    kind["kind"] = "repair";
    EXPECT_EQ(program->Error("StartDesignCardSession", Json::array({kind})), "未知的设计卡片会话类型: repair");
    auto unnamed = generation("单位圆");
    unnamed["sceneName"] = "";
    EXPECT_EQ(program->Error("StartDesignCardSession", Json::array({unnamed})), "缺少场景名, 无法启动设计卡片会话");
    auto nothing = generation("单位圆");
    nothing["selection"] = Json{{"items", Json::array()}};
    EXPECT_EQ(program->Error("GenerateDesignCardFromSelection", Json::array({nothing})), "请先在笔记区选择文字或图片");
    // This record has no kind field. A cardId of one space counts as missing, and an instruction
    // of only a line break counts as empty.
    Json optimise = {{"sceneName", "圆"}, {"cardId", " "}, {"instruction", "x"}, {"settings", settings()}};
    EXPECT_EQ(program->Error("OptimizeDesignCard", Json::array({optimise})), "缺少 design card ID");
    optimise["cardId"] = "card-001";
    optimise["instruction"] = "\n";
    EXPECT_EQ(program->Error("OptimizeDesignCard", Json::array({optimise})), "请输入想让 AI 微调的内容");
}

// SIGTERM while a session waits: the program exits 0, the AI request is closed from the client
// side, and no design_cards folder is created in the scene.
TEST_F(DesignCardSessions, ShutdownEndsARunningSession) {
    program->Result("StartDesignCardSession", Json::array({generation("慢慢来")}));
    ASSERT_TRUE(chat.WaitHolding(0));
    program->Signal(SIGTERM);
    EXPECT_EQ(program->Wait(), 0) << program->Stderr();
    EXPECT_EQ(chat.WaitEnded(0), fakes::End::ClientClosed);
    EXPECT_FALSE(std::filesystem::exists(root / "Scripts/工作区_01/圆/design_cards"));
}

}  // namespace
}  // namespace glyphwick::testing
