#pragma once
// Design-card sessions: one card build at a time in the background, reported through the four
// "designcard:*" events of its course (and "designcard:notice" before a success when the selection's
// pictures could not be sent) and stoppable by the page. A stop that arrives before the card is written
// leaves no card behind; once the writing has begun the session runs to its end.
//
// Thread-safe: one mutex guards the active session; events are emitted outside it. The background
// task runs on a std::jthread; Shutdown stops it (and any synchronous build) and joins it.

#include <atomic>
#include <cstdint>
#include <optional>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>

#include "core/json.h"
#include "core/result.h"
#include "designcards/session/card_builder.h"
#include "events/event_sink.h"

namespace glyphwick::designcards::session {

inline constexpr std::string_view kWorking = "working";
inline constexpr std::string_view kSucceeded = "succeeded";
inline constexpr std::string_view kFailed = "failed";
inline constexpr std::string_view kInterrupted = "interrupted";

inline constexpr std::string_view kMsgNoScene = "缺少场景名, 无法启动设计卡片会话";
inline constexpr std::string_view kMsgBusy = "已有设计卡片会话正在运行, 请先等待完成或中断";
inline constexpr std::string_view kMsgNoSession = "设计卡片会话不存在或已结束";
inline constexpr std::string_view kMsgInterrupted = "已中断设计卡片生成";
inline constexpr std::string_view kMsgClosing = "程序正在退出, 无法启动设计卡片会话";

struct Session {
    std::string id;  // "dcs-%d"
    std::string sceneName;
    std::string kind;
    std::string state;
};

// The page's AIDesignCardSession: {"sessionId", "sceneName", "kind", "state"}.
OrderedJson ToJson(const Session& session);

class Service {
public:
    // Both must outlive the service.
    Service(const Builder& builder, events::EventSink& events);
    ~Service();
    Service(const Service&) = delete;
    Service& operator=(const Service&) = delete;

    // Starts a session in the background and returns it at once ("designcard:started" is out by then).
    Result<Session> Start(Request request);
    // Asks the active session to stop; the session reports its end itself.
    Status Stop(std::string_view id);
    // A build in the caller's thread, outside any session; only Shutdown stops it.
    Result<Built> Build(const Request& request);
    // Stops the active session and every synchronous build, and waits for the session's task.
    // Later starts are refused. Idempotent.
    void Shutdown();

private:
    struct Active {
        Session session;
        std::stop_source stop;
        bool writing = false;  // the card is being written: a stop no longer applies
    };

    void run(Session session, Request request, std::stop_token stop);
    Status beginWriting(const std::string& id);
    void finish(Session session, Result<Built> built, bool stopped);

    const Builder& builder_;
    events::EventSink& events_;
    std::atomic<std::uint64_t> counter_{0};
    std::stop_source lifetime_;  // for synchronous builds

    std::mutex mu_;
    std::optional<Active> active_;
    std::jthread task_;  // the latest session's task, finished or not
    bool closed_ = false;
};

}  // namespace glyphwick::designcards::session
