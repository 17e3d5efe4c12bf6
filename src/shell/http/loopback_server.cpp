#include "shell/http/loopback_server.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>

#include <fmt/format.h>
#include <httplib.h>
#include <sodium.h>

#include "shell/http/bounded_server.h"
#include "shell/http/event_hub.h"
#include "shell/page_assets.h"

namespace glyphwick::shell::http {

namespace {

constexpr std::string_view kHost = "127.0.0.1";
constexpr std::string_view kTokenHeader = "X-Glyphwick-Token";
// The page cookie holds a secret of its own that opens page files only: cookies are not bound to a
// port, so any local service the same browser visits receives it.
constexpr std::string_view kPageCookie = "glyphwick_page";
// Pasted pictures travel as data URLs inside call bodies; anything beyond this is refused with 413.
constexpr std::size_t kMaxBody = 64u << 20;
// Each open event stream holds a worker; the rest stay free for calls.
constexpr std::size_t kWorkers = 24;
constexpr std::size_t kMaxStreams = 8;
constexpr auto kKeepAliveEvery = std::chrono::seconds(5);

std::string newToken() {
    unsigned char bytes[32];
    randombytes_buf(bytes, sizeof bytes);
    char hex[sizeof bytes * 2 + 1];
    sodium_bin2hex(hex, sizeof hex, bytes, sizeof bytes);
    return std::string(hex, sizeof bytes * 2);
}

bool sameToken(std::string_view got, std::string_view want) {
    return got.size() == want.size() && sodium_memcmp(got.data(), want.data(), want.size()) == 0;
}

std::string cookieValue(const std::string& header, std::string_view name) {
    std::string_view rest(header);
    while (!rest.empty()) {
        auto end = rest.find(';');
        std::string_view part = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        while (!part.empty() && part.front() == ' ')
            part.remove_prefix(1);
        if (part.size() > name.size() && part.substr(0, name.size()) == name && part[name.size()] == '=')
            return std::string(part.substr(name.size() + 1));
    }
    return {};
}

void answerJson(httplib::Response& res, int status, std::string body) {
    res.status = status;
    res.set_header("Cache-Control", "no-store");
    res.set_content(std::move(body), "application/json; charset=utf-8");
}

}  // namespace

// The serve-mode shell: events go to the open streams; window operations mean nothing in a browser.
class HttpShell final : public Shell {
public:
    HttpShell(EventHub& hub, std::function<void()> quit) : hub_(hub), quit_(std::move(quit)) {}

    void Emit(std::string_view name, const OrderedJson& payload) override {
        hub_.Publish(EventFrame(name, payload.dump(-1, ' ', false, OrderedJson::error_handler_t::replace)));
    }
    Result<std::string> OpenFileDialog(const DialogOptions&) override { return dialogAnswer(); }
    Result<std::string> SaveFileDialog(const DialogOptions&) override { return dialogAnswer(); }
    Status OpenURL(std::string_view) override { return {}; }
    void Minimise() override {}
    void ToggleMaximise() override {}
    void StartDrag() override {}
    void Quit() override { quit_(); }

    void SetDialogAnswer(std::string path) {
        std::lock_guard lock(mu_);
        dialogPath_ = std::move(path);
    }

private:
    std::string dialogAnswer() {
        std::lock_guard lock(mu_);
        return dialogPath_;  // empty: the user cancelled
    }

    EventHub& hub_;
    std::function<void()> quit_;
    std::mutex mu_;
    std::string dialogPath_;
};

struct LoopbackServer::State {
    ServeOptions options;
    std::string token;
    std::string pageSecret;
    BoundedServer server;
    EventHub hub;
    int port = -1;
    std::atomic<bool> stopRequested = false;

    void stop() {
        stopRequested = true;
        hub.Close();
        server.stop();
    }
};

LoopbackServer::LoopbackServer(ServeOptions options) : state_(std::make_shared<State>()) {
    state_->options = options;
}

LoopbackServer::~LoopbackServer() { Stop(); }

Status LoopbackServer::Bind() {
    if (sodium_init() < 0)
        return Fail("cannot initialise libsodium");
    auto& s = *state_;
    s.token = newToken();
    s.pageSecret = newToken();
    s.server.new_task_queue = [] { return new httplib::ThreadPool(kWorkers); };
    s.server.set_payload_max_length(kMaxBody);
    s.server.set_keep_alive_timeout(5);
    s.server.set_keep_alive_max_count(1000);
    // Headers and body go out as separate writes; without this each answer waits for a delayed ACK.
    // Set before binding: accepted sockets inherit it from the listening one.
    s.server.set_tcp_nodelay(true);
    int port = s.options.port == 0 ? s.server.bind_to_any_port(std::string(kHost))
                                   : (s.server.bind_to_port(std::string(kHost), s.options.port) ? s.options.port : -1);
    if (port <= 0)
        return Fail(fmt::format("cannot listen on {}:{}: {}", kHost, s.options.port, std::strerror(errno)));
    s.port = port;
    return {};
}

int LoopbackServer::Port() const { return state_->port; }

std::string LoopbackServer::URL() const {
    return fmt::format("http://{}:{}/?token={}", kHost, state_->port, state_->token);
}

void LoopbackServer::Stop() { state_->stop(); }

Status LoopbackServer::run(Backend& backend, std::function<void()> ready) {
    auto& s = *state_;
    if (s.port <= 0)
        return Fail("loopback server is not bound");
    auto& server = s.server;
    std::weak_ptr<State> weak = state_;
    auto shell = std::make_shared<HttpShell>(s.hub, [weak] {
        // Quit comes in on a worker and stopping joins the workers, so the stopper below does it.
        if (auto st = weak.lock())
            st->stopRequested = true;
    });


    const std::string hostA = fmt::format("{}:{}", kHost, s.port);
    const std::string hostB = fmt::format("localhost:{}", s.port);
    server.set_pre_routing_handler([&s, hostA, hostB](const httplib::Request& req, httplib::Response& res) {
        // A page on another origin that rebinds its name to 127.0.0.1 still sends its own Host.
        auto host = req.get_header_value("Host");
        bool authorised = false;
        if (host == hostA || host == hostB) {
            if (req.path.starts_with("/api/"))
                authorised = req.method == "GET" ? sameToken(req.get_param_value("token"), s.token)
                                                 : sameToken(req.get_header_value(std::string(kTokenHeader).c_str()), s.token);
            else
                authorised = sameToken(req.get_param_value("token"), s.token) ||
                             sameToken(cookieValue(req.get_header_value("Cookie"), kPageCookie), s.pageSecret);
        }
        auto refuse = [&res](int status, const char* text) {
            res.status = status;
            res.set_content(text, "text/plain; charset=utf-8");
            return httplib::Server::HandlerResponse::Handled;
        };
        if (!authorised)
            return refuse(403, "forbidden\n");
        // Only a call carries a body, sent with its length; the server reads none that is refused here.
        if (req.has_header("Transfer-Encoding"))
            return refuse(411, "a body must be sent with its length\n");
        bool hasBody = req.has_header("Content-Length") && req.get_header_value("Content-Length") != "0";
        if (hasBody && !(req.method == "POST" && req.path.starts_with("/api/")))
            return refuse(413, "this request takes no body\n");
        return httplib::Server::HandlerResponse::Unhandled;
    });

    server.Post("/api/call", [&backend](const httplib::Request& req, httplib::Response& res) {
        auto answer = HandleCall(backend, req.body);
        if (!answer)
            return answerJson(res, 400, ErrorAnswer(answer.error().Message()));
        answerJson(res, 200, std::move(*answer));
    });

    server.Get("/api/events", [&s](const httplib::Request&, httplib::Response& res) {
        auto sub = s.hub.Subscribe(kMaxStreams);
        if (!sub)
            return answerJson(res, 429, ErrorAnswer("too many event streams"));
        res.set_header("Cache-Control", "no-store");
        res.set_chunked_content_provider(
            "text/event-stream",
            [&s, sub, lastWrite = std::chrono::steady_clock::now()](std::size_t, httplib::DataSink& sink) mutable {
                auto frames = s.hub.Next(*sub, std::chrono::milliseconds(500));
                if (!frames) {
                    sink.done();
                    return true;
                }
                auto now = std::chrono::steady_clock::now();
                if (frames->empty() && now - lastWrite >= kKeepAliveEvery)
                    *frames = ": keep-alive\n\n";  // a gone reader shows up as a failed write
                if (frames->empty())
                    return true;
                lastWrite = now;
                return sink.write(frames->data(), frames->size());
            },
            [&s, sub](bool) { s.hub.Unsubscribe(sub); });
    });

    if (s.options.testHooks) {
        server.Post("/api/test/dialog", [shell](const httplib::Request& req, httplib::Response& res) {
            auto body = json::Parse(req.body);
            if (!body || !body->is_object() || !body->contains("path") || !(*body)["path"].is_string())
                return answerJson(res, 400, ErrorAnswer("expected {\"path\": \"...\"}"));
            shell->SetDialogAnswer((*body)["path"].get<std::string>());
            answerJson(res, 200, "{\"result\":null}");
        });
    }

    server.Get(R"(/.*)", [&s](const httplib::Request& req, httplib::Response& res) {
        auto asset = FindPageAsset(req.path);
        if (!asset) {
            res.status = 404;
            res.set_content("not found\n", "text/plain; charset=utf-8");
            return;
        }
        if (sameToken(req.get_param_value("token"), s.token))
            res.set_header("Set-Cookie",
                           fmt::format("{}={}; Path=/; HttpOnly; SameSite=Strict", kPageCookie, s.pageSecret));
        res.set_header("Content-Security-Policy", std::string(kContentSecurityPolicy));
        res.set_header("X-Content-Type-Options", "nosniff");
        // The page's address carries the token; it must never travel on as a referrer.
        res.set_header("Referrer-Policy", "no-referrer");
        res.set_header("Cache-Control", "no-store");
        // Sent straight from the embedded bytes: a sized provider is never compressed, and on loopback
        // the library's on-the-fly brotli of the page's script costs a second before its first byte.
        const std::string_view body = asset->body;
        res.set_content_provider(body.size(), std::string(asset->mediaType),
                                 [body](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                     return sink.write(body.data() + offset, length);
                                 });
    });

    backend.Startup(shell);
    ready();
    // A stop that lands before the server runs would be lost (httplib only stops a running server).
    std::jthread stopper([&s](std::stop_token st) {
        while (!st.stop_requested()) {
            if (s.stopRequested && s.server.is_running()) {
                s.server.stop();
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });
    bool served = s.stopRequested ? true : server.listen_after_bind();
    stopper.request_stop();
    s.hub.Close();
    backend.Shutdown();
    if (!served && !s.stopRequested)
        return Fail("loopback server stopped unexpectedly");
    return {};
}

}  // namespace glyphwick::shell::http
