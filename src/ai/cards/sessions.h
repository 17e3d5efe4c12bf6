#pragma once
// Design-card sessions: one card build at a time in the background, reported through the four
// "designcard:*" events of its course (and "designcard:notice" before a success when the selection's
// pictures could not be sent) and stoppable by the page. A stop that arrives before the card is written
// leaves no card behind; once the writing has begun the session runs to its end.
//
// Thread-safe: the sessions run one at a time on the AI session engine's worker and events are
// emitted outside any lock; Shutdown stops the session (and any synchronous build) and waits for it.

#include <string_view>

#include "ai/cards/card_builder.h"
#include "ai/session/engine.h"
#include "core/json.h"
#include "core/result.h"
#include "events/event_sink.h"

namespace glyphwick::ai::cards {

inline constexpr std::string_view kMsgNoScene = "缺少场景名, 无法启动设计卡片会话";
inline constexpr std::string_view kMsgBusy = "已有设计卡片会话正在运行, 请先等待完成或中断";
inline constexpr std::string_view kMsgNoSession = "设计卡片会话不存在或已结束";
inline constexpr std::string_view kMsgInterrupted = "已中断设计卡片生成";
inline constexpr std::string_view kMsgClosing = "程序正在退出, 无法启动设计卡片会话";

// The page's AIDesignCardSession: {"sessionId", "sceneName", "kind", "state"}.
OrderedJson ToJson(const session::Session& session);

class CardSessions {
public:
    // Both must outlive the sessions.
    CardSessions(const CardBuilder& builder, events::EventSink& events);
    ~CardSessions();
    CardSessions(const CardSessions&) = delete;
    CardSessions& operator=(const CardSessions&) = delete;

    // Starts a session in the background and returns it ("designcard:started" is its first event).
    Result<session::Session> Start(Request request);
    // Asks the active session to stop; the session reports its end itself.
    Status Stop(std::string_view id);
    // A build in the caller's thread, outside any session; only Shutdown stops it.
    Result<Built> Build(const Request& request);
    // Stops the active session and every synchronous build, and waits for the session's end.
    // Later starts are refused. Idempotent.
    void Shutdown();

private:
    void run(session::Course& course, const Request& request);
    void finish(const session::Session& session, Result<Built> built, bool stopped);

    const CardBuilder& builder_;
    events::EventSink& events_;
    session::Engine engine_;  // last: its worker runs the sessions over the members above
};

}  // namespace glyphwick::ai::cards
