#include "fakes/chat_server.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdlib>

#include <httplib.h>

namespace glyphwick::fakes {
namespace {

using Json = nlohmann::json;
// Means no deadline: wait skips its elapsed-time check for this value and returns only when the
// client closes or the server stops.
constexpr auto kForever = std::chrono::milliseconds::max();

int portOf(const sockaddr_storage& address) {
    if (address.ss_family == AF_INET)
        return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
    if (address.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
    // Gives -1 for any other family, which no real port equals, so such sockets never match.
    return -1;
}

// The server's socket for this client (found by its ports), and whether the client has closed it.
// HTTP/1.1 clients send nothing after the request, so a readable socket with no data means closed.
bool clientClosed(int localPort, int remotePort) {
    // Lists this process's open descriptors through /proc on Linux. If the listing cannot be
    // opened, the client is taken as still connected.
    DIR* dir = opendir("/proc/self/fd");
    if (dir == nullptr)
        return false;
    bool found = false;
    bool closed = false;
    while (dirent* entry = readdir(dir)) {
        char* end = nullptr;
        long fd = std::strtol(entry->d_name, &end, 10);
        // Skips . and .., names with trailing text, and the directory's own descriptor.
        if (end == entry->d_name || *end != '\0' || fd == dirfd(dir))
            continue;
        sockaddr_storage local{}, peer{};
        socklen_t localSize = sizeof local, peerSize = sizeof peer;
        // Descriptors that are not connected sockets fail one of these calls and are skipped.
        if (getsockname(int(fd), reinterpret_cast<sockaddr*>(&local), &localSize) != 0 ||
            getpeername(int(fd), reinterpret_cast<sockaddr*>(&peer), &peerSize) != 0)
            continue;
        // Both ports must match, the local one being the server's and the peer's the client's, to
        // single out one connection among many.
        if (portOf(local) != localPort || portOf(peer) != remotePort)
            continue;
        found = true;
        // A zero timeout only samples the current state; POLLRDHUP reports a peer that shut down
        // its write side.
        pollfd p{int(fd), POLLIN | POLLRDHUP, 0};
        if (poll(&p, 1, 0) > 0) {
            char byte;
            // Hang-up or error flags, or a peek that reads zero bytes at end of stream, mean
            // closed. Readable data means still open.
            closed = (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0 ||
                     recv(int(fd), &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
        }
        break;
    }
    closedir(dir);
    // A socket no longer in the table has already been closed by the server, so not finding it
    // counts as closed.
    return !found || closed;
}

// finish_reason stays null unless given, as in every streamed chunk before the last.
Json chunkWith(Json delta, Json finish = nullptr) {
    return {{"id", "chatcmpl-fake"},
            {"object", "chat.completion.chunk"},
            {"model", "fake"},
            {"choices", Json::array({{{"index", 0}, {"delta", std::move(delta)}, {"finish_reason", finish}}})}};
}

// The request as received; the server's own notes are not headers.
Recorded recordOf(const httplib::Request& req) {
    // The body starts empty; the POST handler fills it from the content reader.
    Recorded record{req.method, req.path, {}, {}};
    for (const auto& [key, value] : req.headers)
        if (key != "LOCAL_ADDR" && key != "LOCAL_PORT" && key != "REMOTE_ADDR" && key != "REMOTE_PORT")
            record.headers.emplace_back(key, value);
    return record;
}

}  // namespace

// One server-sent event: a data line followed by the blank line that ends it.
std::string DataEvent(const Json& chunk) { return "data: " + chunk.dump() + "\n\n"; }

std::string DeltaEvent(std::string_view content) { return DataEvent(chunkWith({{"content", content}})); }

// Events go out in this order: a role chunk, one content chunk per delta, a stop chunk with an
// empty delta, a usage chunk with no choices, then the [DONE] marker, all without delay.
Reply Reply::Stream(const std::vector<std::string>& deltas) {
    Reply reply;
    reply.pieces.push_back({0ms, DataEvent(chunkWith({{"role", "assistant"}}))});
    for (const auto& delta : deltas)
        reply.pieces.push_back({0ms, DeltaEvent(delta)});
    reply.pieces.push_back({0ms, DataEvent(chunkWith(Json::object(), "stop"))});
    reply.pieces.push_back(
        {0ms, DataEvent({{"id", "chatcmpl-fake"},
                         {"choices", Json::array()},
                         {"usage", {{"prompt_tokens", 10}, {"completion_tokens", 5}, {"total_tokens", 15}}}})});
    reply.pieces.push_back({0ms, "data: [DONE]\n\n"});
    return reply;
}

// The text is sent exactly as given, so a test can write malformed or partial events.
Reply Reply::Sse(std::string text) {
    Reply reply;
    reply.pieces.push_back({0ms, std::move(text)});
    return reply;
}

// A non-streamed completion holding one assistant message.
Reply Reply::Json(std::string_view content) {
    Reply reply;
    reply.contentType = "application/json";
    reply.pieces.push_back(
        {0ms, nlohmann::json{{"id", "chatcmpl-fake"},
                             {"object", "chat.completion"},
                             {"choices", Json::array({{{"index", 0},
                                                       {"message", {{"role", "assistant"}, {"content", content}}},
                                                       {"finish_reason", "stop"}}})}}
                  .dump()});
    return reply;
}

// An empty body adds no piece, so respond sends headers only. chunked is off, so the response has
// a fixed length.
Reply Reply::Error(int status, std::string body, std::string contentType) {
    Reply reply;
    reply.status = status;
    reply.contentType = std::move(contentType);
    if (!body.empty())
        reply.pieces.push_back({0ms, std::move(body)});
    reply.chunked = false;
    return reply;
}

Reply Reply::Models(const std::vector<std::string>& ids) {
    nlohmann::json data = nlohmann::json::array();
    for (const auto& id : ids)
        data.push_back({{"id", id}, {"object", "model"}, {"owned_by", "fake"}});
    Reply reply;
    reply.contentType = "application/json";
    reply.pieces.push_back({0ms, nlohmann::json{{"object", "list"}, {"data", data}}.dump()});
    reply.chunked = false;
    return reply;
}

// A 400 with an invalid-request error, sent when image refusal is on and the request carries an
// image part.
Reply ImageRefusal() {
    return Reply::Error(400, R"({"error":{"message":"image_url is not supported by this model","type":"invalid_request_error"}})");
}

// Built from Error with an empty body and content type, so only the status and Location go out.
Reply Reply::Redirect(std::string location) {
    Reply reply = Error(302, "", "");
    reply.headers.emplace_back("Location", std::move(location));
    return reply;
}

// Lookup is case-insensitive and the first match wins. An absent header and an empty value both
// give an empty string, which HasHeader tells apart.
std::string Recorded::Header(std::string_view name) const {
    for (const auto& [key, value] : headers)
        if (key.size() == name.size() &&
            std::equal(key.begin(), key.end(), name.begin(), [](char a, char b) { return std::tolower(a) == std::tolower(b); }))
            return value;
    return {};
}

bool Recorded::HasHeader(std::string_view name) const {
    return std::any_of(headers.begin(), headers.end(), [&](const auto& header) {
        return header.first.size() == name.size() &&
               std::equal(name.begin(), name.end(), header.first.begin(),
                          [](char a, char b) { return std::tolower(a) == std::tolower(b); });
    });
}

// Gives null when the body is not JSON; the first parse runs without exceptions so bad input does
// not throw.
Json Recorded::Json() const { return Json::parse(body, nullptr, false).is_discarded() ? nullptr : Json::parse(body); }

// True if any message's content is a parts array holding a part of type image_url; string content
// never counts.
bool Recorded::HasImage() const {
    auto document = Json();
    if (!document.is_object() || !document.contains("messages") || !document["messages"].is_array())
        return false;
    for (const auto& message : document["messages"])
        if (message.is_object() && message.contains("content") && message["content"].is_array())
            for (const auto& part : message["content"])
                if (part.is_object() && part.value("type", "") == "image_url")
                    return true;
    return false;
}

// Takes the first user message that yields text: string content as it is, or the first text part
// of a parts array. A user message whose array has no text part is passed over for the next one.
std::string Recorded::UserPrompt() const {
    auto document = Json();
    if (!document.is_object() || !document.contains("messages") || !document["messages"].is_array())
        return {};
    for (const auto& message : document["messages"]) {
        if (!message.is_object() || message.value("role", "") != "user" || !message.contains("content"))
            continue;
        const auto& content = message["content"];
        if (content.is_string())
            return content.get<std::string>();
        if (content.is_array())
            for (const auto& part : content)
                if (part.is_object() && part.value("type", "") == "text")
                    return part.value("text", "");
    }
    return {};
}

// models_ answers 404 until a models reply is set. Routes go in before binding, and
// bind_to_any_port picks a free port, which URL() reads back.
ChatServer::ChatServer() : server_(std::make_unique<httplib::Server>()), models_(Reply::Error(404, "", "")) {
    installRoutes();
    port_ = server_->bind_to_any_port("127.0.0.1");
    thread_ = std::jthread([this] { server_->listen_after_bind(); });
    // A stop before the accept loop runs would be lost and leave the loop running for ever.
    while (!server_->is_running())
        std::this_thread::sleep_for(1ms);
}

ChatServer::~ChatServer() {
    {
        // stopping_ is set and broadcast before stop(), so handlers blocked in wait or in a body
        // read return. The join then finishes the listener thread.
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    server_->stop();
    thread_.join();
}

std::string ChatServer::URL() const { return "http://127.0.0.1:" + std::to_string(port_); }

// Rules are tried in the order they were added, so an earlier matching rule shadows later ones.
void ChatServer::On(Matcher match, std::vector<Reply> replies) {
    std::lock_guard lock(mutex_);
    rules_.push_back({std::move(match), std::move(replies)});
}

// Appended like any other rule, so it answers only prompts that no earlier rule matches.
void ChatServer::Always(Reply reply) {
    On([](std::string_view) { return true; }, {std::move(reply)});
}

// Only the rules go; the models reply, image refusal and recorded requests stay.
void ChatServer::ClearScript() {
    std::lock_guard lock(mutex_);
    rules_.clear();
}

// Everything is parsed into locals first and installed under one lock only on success. A bad
// script leaves the previous rules, models reply and image setting as they were.
Status ChatServer::LoadScript(const nlohmann::json& script) {
    if (!script.is_object() || !script.contains("rules") || !script["rules"].is_array())
        return Fail("script: expected {\"rules\": [...]}");
    std::vector<Rule> rules;
    for (const auto& rule : script["rules"]) {
        if (!rule.is_object() || !rule.contains("replies") || !rule["replies"].is_array() || rule["replies"].empty())
            return Fail("script: every rule needs a non-empty \"replies\" list");
        std::vector<Reply> replies;
        for (const auto& reply : rule["replies"])
            replies.push_back(TRY(ReplyFromJson(reply)));
        std::string contains = rule.value("contains", "");
        // Matching is a case-sensitive substring search in the user prompt.
        rules.push_back({[contains](std::string_view prompt) { return prompt.find(contains) != std::string_view::npos; },
                         std::move(replies)});
    }
    // Without a models key the models reply returns to 404; non-string names in the list are
    // skipped.
    Reply models = Reply::Error(404, "", "");
    if (script.contains("models")) {
        if (!script["models"].is_array())
            return Fail("script: \"models\" is a list of names");
        std::vector<std::string> ids;
        for (const auto& id : script["models"])
            if (id.is_string())
                ids.push_back(id.get<std::string>());
        models = Reply::Models(ids);
    }
    std::lock_guard lock(mutex_);
    rules_ = std::move(rules);
    models_ = std::move(models);
    // refuseImages is reset to false when the script omits it.
    refuseImages_ = script.value("refuseImages", false);
    return {};
}

void ChatServer::ServeModels(Reply reply) {
    std::lock_guard lock(mutex_);
    models_ = std::move(reply);
}

void ChatServer::RefuseImages(bool refuse) {
    std::lock_guard lock(mutex_);
    refuseImages_ = refuse;
}

void ChatServer::SetReadDelay(std::chrono::microseconds perBlock) {
    std::lock_guard lock(mutex_);
    readDelay_ = perBlock;
}

std::vector<Recorded> ChatServer::Requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

void ChatServer::ClearRequests() {
    std::lock_guard lock(mutex_);
    requests_.clear();
    // holding_ is cleared together with requests_ so their indexes stay in step, and the next
    // request is index 0 again.
    holding_.clear();
    bodyBytes_ = 0;
}

std::size_t ChatServer::BodyBytesRead() const {
    std::lock_guard lock(mutex_);
    return bodyBytes_;
}

bool ChatServer::WaitRequests(std::size_t count, std::chrono::milliseconds limit) const {
    std::unique_lock lock(mutex_);
    // Returns false if the limit passes first. The predicate is checked again on every notify of
    // changed_.
    return changed_.wait_for(lock, limit, [&] { return requests_.size() >= count; });
}

bool ChatServer::WaitBodyBytes(std::size_t count, std::chrono::milliseconds limit) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return bodyBytes_ >= count; });
}

bool ChatServer::WaitHolding(std::size_t index, std::chrono::milliseconds limit) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return index < holding_.size() && holding_[index]; });
}

End ChatServer::WaitEnded(std::size_t index, std::chrono::milliseconds limit) const {
    std::unique_lock lock(mutex_);
    // Returns Running when the limit passes, including for an index not recorded yet.
    changed_.wait_for(lock, limit, [&] { return index < requests_.size() && requests_[index].end != End::Running; });
    return index < requests_.size() ? requests_[index].end : End::Running;
}

// Called with mutex_ held. A matching rule hands out its replies in order and then repeats the
// last one: with replies A and B, successive matches get A, B, B, B. A copy is returned, so
// respond can use it after the lock is released. With no match the answer is a plain-text 500.
Reply ChatServer::choose(std::string_view userPrompt) {
    for (auto& rule : rules_) {
        if (!rule.match(userPrompt))
            continue;
        const Reply& reply = rule.replies[std::min(rule.next, rule.replies.size() - 1)];
        ++rule.next;
        return reply;
    }
    return Reply::Error(500, "fake chat server: no scripted reply for this request", "text/plain");
}

void ChatServer::setEnd(std::size_t index, End end) {
    {
        std::lock_guard lock(mutex_);
        // Only the first end sticks; a request that has already ended keeps its value.
        if (index < requests_.size() && requests_[index].end == End::Running)
            requests_[index].end = end;
    }
    changed_.notify_all();
}

void ChatServer::setHolding(std::size_t index) {
    {
        std::lock_guard lock(mutex_);
        // Marks that the reply has reached its hold point, which WaitHolding waits for.
        if (index < holding_.size())
            holding_[index] = true;
    }
    changed_.notify_all();
}

// Waits for the duration; ends early (and says why) when the client closes or the server stops.
End ChatServer::wait(std::chrono::milliseconds duration, int remotePort) const {
    auto start = std::chrono::steady_clock::now();
    for (;;) {
        {
            std::unique_lock lock(mutex_);
            // The stop flag is checked with a 2 ms wait, which also paces the loop between /proc
            // scans.
            if (changed_.wait_for(lock, 2ms, [&] { return stopping_; }))
                return End::ServerStopped;
        }
        if (clientClosed(port_, remotePort))
            return End::ClientClosed;
        // Running means the full duration passed with the client still connected, so the caller
        // carries on.
        if (duration != kForever && std::chrono::steady_clock::now() - start >= duration)
            return End::Running;
    }
}

void ChatServer::installRoutes() {
    server_->Get("/fake/requests", [this](const httplib::Request&, httplib::Response& res) {
        Json list = Json::array();
        for (const auto& request : Requests()) {
            Json headers = Json::object();
            // Duplicate header names collapse to one key in the JSON object, and the last value
            // wins.
            for (const auto& [key, value] : request.headers)
                headers[key] = value;
            list.push_back({{"method", request.method}, {"path", request.path}, {"headers", headers}, {"body", request.body}});
        }
        res.set_content(list.dump(), "application/json");
    });
    server_->Post("/fake/script", [this](const httplib::Request& req, httplib::Response& res) {
        auto script = Json::parse(req.body, nullptr, false);
        auto loaded = script.is_discarded() ? Fail("script: not JSON") : LoadScript(script);
        // Success answers 204 with no body; failure answers 400 with the error text.
        res.status = loaded ? 204 : 400;
        if (!loaded)
            res.set_content(loaded.error().Message(), "text/plain");
    });
    server_->Post("/fake/reset", [this](const httplib::Request&, httplib::Response& res) {
        ClearRequests();
        res.status = 204;
    });
    // Matches any path not starting with /fake/ and takes a content reader, so the body is read
    // block by block as it arrives.
    server_->Post(R"(^(?!/fake/).*)", [this](const httplib::Request& req, httplib::Response& res,
                                           const httplib::ContentReader& reader) {
        Recorded record = recordOf(req);
        std::chrono::microseconds delay;
        {
            std::lock_guard lock(mutex_);
            delay = readDelay_;
        }
        // A slow reader gives up once the client has gone, so its bytes never count for the next request.
        reader([&](const char* data, std::size_t size) {
            // The close check runs only when a read delay is set, since each check scans every
            // descriptor.
            if (delay.count() > 0 && clientClosed(port_, req.remote_port))
                return false;
            record.body.append(data, size);
            {
                std::lock_guard lock(mutex_);
                bodyBytes_ += size;
                // Stopping ends the read, so a slow body does not hold up the destructor's join.
                if (stopping_)
                    return false;
            }
            changed_.notify_all();
            // Sleeping after each block slows the read, so a test can watch BodyBytesRead grow.
            if (delay.count() > 0)
                std::this_thread::sleep_for(delay);
            return true;
        });
        std::size_t index;
        Reply reply;
        {
            std::lock_guard lock(mutex_);
            // Choosing the reply and adding the record under one lock keeps rule order matched to
            // record order when requests arrive together.
            reply = refuseImages_ && record.HasImage() ? ImageRefusal() : choose(record.UserPrompt());
            index = addRecord(std::move(record));
        }
        changed_.notify_all();
        respond(index, std::move(reply), res, req.remote_port);
    });
    // Only GETs ending in /models outside /fake/ are recorded here.
    server_->Get(R"(^(?!/fake/).*/models$)", [this](const httplib::Request& req, httplib::Response& res) {
        std::size_t index;
        Reply reply;
        {
            std::lock_guard lock(mutex_);
            reply = models_;
            index = addRecord(recordOf(req));
        }
        changed_.notify_all();
        respond(index, std::move(reply), res, req.remote_port);
    });
}

// Called with mutex_ held. holding_ gets a matching false entry and the new record's index is
// returned.
std::size_t ChatServer::addRecord(Recorded record) {
    requests_.push_back(std::move(record));
    holding_.push_back(false);
    return requests_.size() - 1;
}

void ChatServer::respond(std::size_t index, Reply reply, httplib::Response& res, int remote) {
    // holdHeaders sends nothing until the client closes or the server stops; only then is status
    // 503 set.
    if (reply.holdHeaders) {
        setHolding(index);
        setEnd(index, wait(kForever, remote));
        res.status = 503;
        return;
    }
    if (reply.headerDelay.count() > 0) {
        // If the client leaves or the server stops during the header delay, the end is noted and
        // no status is set.
        if (End end = wait(reply.headerDelay, remote); end != End::Running) {
            setEnd(index, end);
            return;
        }
    }
    res.status = reply.status;
    for (const auto& [key, value] : reply.headers)
        res.set_header(key.c_str(), value);
    // With no pieces and a normal ending there is no body, so only the headers and any content
    // type go out.
    if (reply.pieces.empty() && reply.ending == Ending::Complete) {
        if (!reply.contentType.empty())
            res.set_header("Content-Type", reply.contentType);
        setEnd(index, End::Answered);
        return;
    }
    // The total gives the fixed length used when the reply is not chunked.
    std::size_t total = 0;
    for (const auto& piece : reply.pieces)
        total += piece.data.size();
    // The lambda captures reply by value because the provider runs after respond returns.
    auto send = [this, reply, index, remote](httplib::DataSink& sink) {
        for (const auto& piece : reply.pieces) {
            if (piece.delay.count() > 0) {
                if (End end = wait(piece.delay, remote); end != End::Running) {
                    setEnd(index, end);
                    return false;
                }
            }
            // A failed write means the client has gone.
            if (!sink.write(piece.data.data(), piece.data.size())) {
                setEnd(index, End::ClientClosed);
                return false;
            }
        }
        switch (reply.ending) {
        case Ending::Complete:
            setEnd(index, End::Answered);
            // done() ends a chunked stream; a fixed-length body ends once total bytes are written.
            if (reply.chunked)
                sink.done();
            return true;
        // Abort counts as answered but returns false, which makes httplib drop the connection
        // after the pieces.
        case Ending::Abort:
            setEnd(index, End::Answered);
            return false;
        // Hold keeps the connection open after the pieces until the client closes or the server
        // stops.
        case Ending::Hold:
            setHolding(index);
            setEnd(index, wait(kForever, remote));
            return false;
        }
        return false;
    };
    if (reply.chunked)
        res.set_chunked_content_provider(reply.contentType, [send](std::size_t, httplib::DataSink& sink) { return send(sink); });
    else
        res.set_content_provider(total, reply.contentType,
                                 [send](std::size_t, std::size_t, httplib::DataSink& sink) { return send(sink); });
}

// The reply kind comes from the first key present among stream, text, json, error and redirect,
// and a default Reply is used if none is. The remaining keys then override status, content type,
// headers, delays, pieces, ending and chunking. Type mismatches throw json exceptions, which
// become a script error.
Result<Reply> ReplyFromJson(const nlohmann::json& value) {
    if (!value.is_object())
        return Fail("script: a reply is an object");
    try {
        Reply reply;
        if (value.contains("stream"))
            reply = Reply::Stream(value["stream"].get<std::vector<std::string>>());
        else if (value.contains("text")) {
            // Streamed in pieces of a few characters, as models do.
            std::string text = value["text"].get<std::string>();
            std::vector<std::string> deltas;
            for (std::size_t pos = 0; pos < text.size();) {
                // Pieces are 12 bytes, grown while the next byte is a UTF-8 continuation byte
                // (10xxxxxx), so no character is split. For example, 11 ASCII bytes followed by é
                // (C3 A9) give one 13-byte piece.
                std::size_t size = std::min<std::size_t>(12, text.size() - pos);
                while (pos + size < text.size() && (static_cast<unsigned char>(text[pos + size]) & 0xC0) == 0x80)
                    ++size;
                deltas.push_back(text.substr(pos, size));
                pos += size;
            }
            reply = Reply::Stream(deltas);
        } else if (value.contains("json"))
            reply = Reply::Json(value["json"].get<std::string>());
        else if (value.contains("error"))
            reply = Reply::Error(value["error"].get<int>(), value.value("body", ""),
                                 value.value("contentType", "application/json"));
        else if (value.contains("redirect"))
            reply = Reply::Redirect(value["redirect"].get<std::string>());
        reply.status = value.value("status", reply.status);
        reply.contentType = value.value("contentType", reply.contentType);
        // These headers are added to any the kind already set, such as Location.
        if (value.contains("headers"))
            for (const auto& [key, header] : value["headers"].items())
                reply.headers.emplace_back(key, header.get<std::string>());
        reply.headerDelay = std::chrono::milliseconds(value.value("headerDelayMs", 0));
        reply.holdHeaders = value.value("holdHeaders", false);
        if (value.contains("pieces")) {
            // Given pieces replace the body the kind built.
            reply.pieces.clear();
            for (const auto& piece : value["pieces"])
                reply.pieces.push_back({std::chrono::milliseconds(piece.value("delayMs", 0)), piece.value("data", "")});
        }
        std::string ending = value.value("ending", "complete");
        if (ending == "abort")
            reply.ending = Ending::Abort;
        else if (ending == "hold")
            reply.ending = Ending::Hold;
        else if (ending != "complete")
            return Fail("script: ending is complete, abort or hold");
        // chunked keeps the kind's setting unless the script gives one.
        reply.chunked = value.value("chunked", reply.chunked);
        return reply;
    } catch (const nlohmann::json::exception& e) {
        return Fail(std::string("script: ") + e.what());
    }
}

}  // namespace glyphwick::fakes
