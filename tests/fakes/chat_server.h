#pragma once
// A fake OpenAI-compatible chat-completions server on 127.0.0.1 for tests. It records every request
// and answers from a script of replies chosen by the request's user prompt; a reply can stream in any
// shape, fail, redirect, stall or close abruptly. Thread-safe: tests read the record while it serves.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.h"

namespace httplib {
class Server;
struct Response;
}

namespace glyphwick::fakes {

using namespace std::chrono_literals;

// Bytes written after a pause.
struct Piece {
    std::chrono::milliseconds delay{0};
    std::string data;
};

enum class Ending {
    Complete,  // the body ends properly
    Abort,     // the connection is closed without ending the body
    Hold,      // the connection stays open until the client closes it or the server stops
};

struct Reply {
    int status = 200;
    std::string contentType = "text/event-stream";
    std::vector<std::pair<std::string, std::string>> headers;
    std::chrono::milliseconds headerDelay{0};
    bool holdHeaders = false;  // never answers: waits for the client to close or the server to stop
    std::vector<Piece> pieces;
    Ending ending = Ending::Complete;
    bool chunked = true;  // else one Content-Length body (only with Ending::Complete)

    // A role-only first delta, one chunk per delta, a finish chunk, a usage chunk and [DONE].
    static Reply Stream(const std::vector<std::string>& deltas);
    // Raw event-stream text as one write.
    static Reply Sse(std::string text);
    // A plain JSON answer with the content as the first choice's message.
    static Reply Json(std::string_view content);
    static Reply Error(int status, std::string body = {}, std::string contentType = "application/json");
    static Reply Redirect(std::string location);
    // A GET /models answer listing these model names.
    static Reply Models(const std::vector<std::string>& ids);
};

// What a model that cannot read pictures answers to a request with an image part.
Reply ImageRefusal();

// One event-stream event "data: <json>\n\n" whose single choice has the given delta content.
std::string DeltaEvent(std::string_view content);
std::string DataEvent(const nlohmann::json& chunk);

enum class End {
    Running,
    Answered,       // the reply was written to its end (or its abrupt close)
    ClientClosed,   // the client closed the connection while the reply waited or held
    ServerStopped,  // the server stopped while the reply waited or held
};

struct Recorded {
    std::string method;
    std::string path;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    End end = End::Running;

    std::string Header(std::string_view name) const;  // case-insensitive; empty when absent
    bool HasHeader(std::string_view name) const;
    nlohmann::json Json() const;  // the body parsed (null when it is not JSON)
    std::string UserPrompt() const;
    bool HasImage() const;  // a message carries an image part
};

class ChatServer {
public:
    using Matcher = std::function<bool(std::string_view userPrompt)>;

    ChatServer();
    ~ChatServer();
    ChatServer(const ChatServer&) = delete;
    ChatServer& operator=(const ChatServer&) = delete;

    std::string URL() const;  // http://127.0.0.1:PORT
    int Port() const { return port_; }

    // Requests whose user prompt matches get these replies in turn; the last one repeats. Rules are
    // tried in the order they were added; a request nothing matches gets a 500 with a short body.
    void On(Matcher match, std::vector<Reply> replies);
    void Always(Reply reply);
    void ClearScript();
    // A script in JSON (the program's --script file and POST /fake/script):
    // {"rules":[{"contains":"text or empty for any","replies":[reply...]}], "models":[names],
    // "refuseImages":bool}; see ReplyFromJson. It replaces the rules, the model list and the refusal.
    Status LoadScript(const nlohmann::json& script);

    // The answer to GET .../models (recorded as any request); a 404 until set.
    void ServeModels(Reply reply);
    // Chat requests with an image part get ImageRefusal(), whatever the script says.
    void RefuseImages(bool refuse);

    // Pause after each block of request body read, so a large upload stays in progress.
    void SetReadDelay(std::chrono::microseconds perBlock);

    std::vector<Recorded> Requests() const;
    void ClearRequests();
    std::size_t BodyBytesRead() const;
    // Waits until count requests have been received in full; returns false after the limit.
    bool WaitRequests(std::size_t count, std::chrono::milliseconds limit = 30s) const;
    // Waits until count bytes of request bodies were read in all.
    bool WaitBodyBytes(std::size_t count, std::chrono::milliseconds limit = 30s) const;
    // Waits until the indexed request holds (headers or body) after its written pieces.
    bool WaitHolding(std::size_t index, std::chrono::milliseconds limit = 30s) const;
    // Waits until the indexed request's reply is over and tells how it ended.
    End WaitEnded(std::size_t index, std::chrono::milliseconds limit = 30s) const;

private:
    struct Rule {
        Matcher match;
        std::vector<Reply> replies;
        std::size_t next = 0;
    };
    class Answer;

    Reply choose(std::string_view userPrompt);
    void setEnd(std::size_t index, End end);
    void setHolding(std::size_t index);
    End wait(std::chrono::milliseconds duration, int remotePort) const;
    void installRoutes();
    std::size_t addRecord(Recorded record);  // under mutex_; the request's index
    void respond(std::size_t index, Reply reply, httplib::Response& res, int remote);

    std::unique_ptr<httplib::Server> server_;
    int port_ = 0;
    std::jthread thread_;

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<Rule> rules_;
    std::vector<Recorded> requests_;
    std::vector<bool> holding_;
    std::size_t bodyBytes_ = 0;
    std::chrono::microseconds readDelay_{0};
    Reply models_;
    bool refuseImages_ = false;
    bool stopping_ = false;
};

// A reply from JSON: {"status", "contentType", "headers":{...}, "headerDelayMs", "holdHeaders",
// "pieces":[{"delayMs","data"}], "ending":"complete|abort|hold", "chunked"}, or a shortcut:
// {"stream":[deltas]}, {"text":"reply, streamed in pieces"}, {"json":"content"},
// {"error":status, "body":"..."}, {"redirect":"location"}.
Result<Reply> ReplyFromJson(const nlohmann::json& value);

}  // namespace glyphwick::fakes
