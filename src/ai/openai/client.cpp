#include "ai/openai/client.h"

#include <arpa/inet.h>
#include <curl/curl.h>

#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "ai/openai/wire.h"
#include "core/text.h"
#include "net/curl_transfer.h"

namespace glyphwick::ai::openai {
namespace {

constexpr const char* kCancelled = "AI 请求已取消";

// CURL and CURLM are both void, so the deleter is named by the function rather than the type.
template <auto release>
struct Releaser {
    template <typename T>
    void operator()(T* p) const { release(p); }
};
template <typename T, auto release>
using CurlPtr = std::unique_ptr<T, Releaser<release>>;
using CurlText = CurlPtr<char, curl_free>;
using CurlURL = CurlPtr<CURLU, curl_url_cleanup>;
using CurlEasy = CurlPtr<CURL, curl_easy_cleanup>;
using CurlList = CurlPtr<curl_slist, curl_slist_free_all>;

// 127.0.0.0/8 (also written as an IPv4-mapped IPv6 address), ::1 and "localhost", from the text
// alone: no name is looked up, so a name that merely resolves to this machine does not count.
bool isLoopback(std::string host) {
    host = text::ToLowerAscii(host);
    if (host == "localhost")
        return true;
    in_addr v4{};
    if (inet_pton(AF_INET, host.c_str(), &v4) == 1)
        return (ntohl(v4.s_addr) >> 24) == 127;
    if (host.size() > 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    in6_addr v6{};
    if (inet_pton(AF_INET6, host.c_str(), &v6) != 1)
        return false;
    return IN6_IS_ADDR_LOOPBACK(&v6) || (IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127);
}

struct Endpoint {
    bool loopback = false;  // never reached through a proxy
    bool plainHTTP = false;
};

// Where the request goes; an address that is not http or https is refused before any traffic, and so
// is a key that would cross the network in the clear: plain http only to this machine itself.
Result<Endpoint> checkURL(const std::string& url, std::string_view key) {
    CurlURL parsed(curl_url());
    if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
        return Fail(fmt::format("AI 服务地址无效：{}", url));
    char* rawScheme = nullptr;
    char* rawHost = nullptr;
    curl_url_get(parsed.get(), CURLUPART_SCHEME, &rawScheme, 0);
    CurlText scheme(rawScheme);
    curl_url_get(parsed.get(), CURLUPART_HOST, &rawHost, 0);
    CurlText host(rawHost);
    std::string lowerScheme = text::ToLowerAscii(scheme ? scheme.get() : "");
    if (lowerScheme != "http" && lowerScheme != "https")
        return Fail(fmt::format("AI 服务地址只能以 http:// 或 https:// 开头：{}", url));
    Endpoint endpoint{.loopback = isLoopback(host ? host.get() : ""), .plainHTTP = lowerScheme == "http"};
    if (endpoint.plainHTTP && !endpoint.loopback && !key.empty())
        return Fail(fmt::format("KEY 不能经未加密的 http:// 发往本机以外的 AI 服务，请改用 https:// 开头的地址：{}", url));
    return endpoint;
}

bool hasControlChar(std::string_view s) {
    for (unsigned char c : s)
        if (c < 0x20 || c == 0x7f)
            return true;
    return false;
}

// What one call reads: its kind is decided by the status and content type at the first body bytes.
struct Transfer {
    enum class Kind { Undecided, Failure, Stream, Plain };

    explicit Transfer(const ClientOptions& options) : options(options), stream(options.lineCap) {}

    void decide(CURL* easy) {
        if (kind != Kind::Undecided)
            return;
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
        const char* type = nullptr;
        curl_easy_getinfo(easy, CURLINFO_CONTENT_TYPE, &type);
        contentType = type ? type : "";
        if (status >= 300)
            kind = Kind::Failure;
        else if (text::ToLowerAscii(contentType).find("text/event-stream") != std::string::npos)
            kind = Kind::Stream;
        else
            kind = Kind::Plain;
    }

    Error tooLong() const {
        return Error(fmt::format("AI 服务返回的内容过长（超过 {} 字节），已停止读取", options.replyCap));
    }

    // Returns false to stop reading: the answer is known (or its failure is).
    bool take(CURL* easy, std::string_view data) {
        decide(easy);
        received += data.size();
        switch (kind) {
        case Kind::Failure:
            body.append(data.substr(0, options.errorCap - body.size()));
            finished = body.size() >= options.errorCap;
            return !finished;
        case Kind::Plain:
            if (received > options.replyCap) {
                failure = tooLong();
                return false;
            }
            body.append(data);
            return true;
        case Kind::Stream: {
            if (received > options.replyCap) {
                failure = tooLong();
                return false;
            }
            auto done = stream.Feed(data);
            if (!done) {
                failure = std::move(done).error();
                return false;
            }
            finished = *done;
            return !finished;
        }
        case Kind::Undecided:
            break;
        }
        return false;
    }

    const ClientOptions& options;
    Kind kind = Kind::Undecided;
    long status = 0;
    std::string contentType;
    std::string body;
    std::size_t received = 0;
    StreamReader stream;
    bool finished = false;           // reading stopped on purpose, the answer is complete
    std::optional<Error> failure;    // reading stopped because the answer is already a failure
    CURL* easy = nullptr;
};

size_t onWrite(char* data, size_t size, size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    return transfer->take(transfer->easy, std::string_view(data, size * count)) ? size * count : 0;
}

// Runs the POST; a stop ends it at once in any phase.
Status perform(std::stop_token stop, const ClientOptions& options, const std::string& url, bool loopback,
               std::string_view key, const std::string& body, Transfer& transfer) {
    CurlEasy easy(curl_easy_init());
    if (!easy)
        return Fail("AI 请求无法开始：libcurl 初始化失败");
    transfer.easy = easy.get();

    curl_slist* list = nullptr;
    list = curl_slist_append(list, "Content-Type: application/json");
    list = curl_slist_append(list, "Accept: text/event-stream");
    list = curl_slist_append(list, "Expect:");  // no 100-continue round trip before large bodies
    std::string authorization;
    if (!key.empty()) {
        authorization = fmt::format("Authorization: Bearer {}", key);
        list = curl_slist_append(list, authorization.c_str());
    }
    CurlList headers(list);

    char errors[CURL_ERROR_SIZE] = {};
    CURL* e = easy.get();
    curl_easy_setopt(e, CURLOPT_URL, url.c_str());
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
    if (loopback)
        curl_easy_setopt(e, CURLOPT_PROXY, "");
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    // A stop during a hanging name lookup must not wait for the resolver thread: it is detached
    // instead and frees itself when the lookup returns.
    curl_easy_setopt(e, CURLOPT_QUICK_EXIT, 1L);
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(options.deadline.count()));
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(e, CURLOPT_POST, 1L);
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, onWrite);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errors);
    curl_easy_setopt(e, CURLOPT_USERAGENT, "glyphwick");

    CURLcode result = TRY(net::Perform(stop, e, kCancelled, "AI 请求无法开始：libcurl 拒绝了传输"));
    if (transfer.failure)
        return Fail(*transfer.failure);
    if (result != CURLE_OK && !transfer.finished)
        return Fail(errors[0] != '\0' ? std::string(errors) : std::string(curl_easy_strerror(result)));
    transfer.decide(e);
    return {};
}

}  // namespace

Client::Client(ClientOptions options) : options_(options) {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

Result<std::string> Client::Complete(std::stop_token stop, const Request& request) {
    std::string_view base = text::TrimSpace(request.baseURL);
    std::string_view key = text::TrimSpace(request.apiKey);
    std::string_view model = text::TrimSpace(request.model);
    if (base.empty() || model.empty() || (request.requireAPIKey && key.empty()))
        return Fail("AI 请求缺少 URL / KEY / MODEL");
    if (hasControlChar(key))
        return Fail("AI 请求的 KEY 含有无效字符");
    std::string url = CompletionsURL(base);
    auto endpoint = TRY(checkURL(url, key));
    if (stop.stop_requested())
        return Fail(kCancelled);  // before encoding a body that may carry megabytes of images
    std::string body = EncodeBody(model, request);

    Transfer transfer(options_);
    TRY(perform(stop, options_, url, endpoint.loopback, key, body, transfer));
    if (transfer.kind == Transfer::Kind::Failure)
        return Fail(FriendlyError(transfer.status,
                                  ReadableErrorText(transfer.body, transfer.contentType, options_.errorChars),
                                  request.mode));
    std::string reply = transfer.kind == Transfer::Kind::Stream ? TRY(transfer.stream.Finish())
                                                                 : TRY(ReadChatResponse(transfer.body));
    std::string_view trimmed = text::TrimSpace(reply);
    if (trimmed.empty())
        return Fail("AI 服务返回了空内容");
    // Trimmed in place: a second copy of a long reply would raise the peak for nothing.
    std::size_t start = trimmed.data() - reply.data(), size = trimmed.size();
    reply.resize(start + size);
    reply.erase(0, start);
    return reply;
}

}  // namespace glyphwick::ai::openai
