#include "ai/openai/client.h"

#include <arpa/inet.h>
#include <curl/curl.h>

#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "ai/openai/failure.h"
#include "ai/openai/wire.h"
#include "core/redact.h"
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
bool isLoopback(std::string host, bool namesCount = true) {
    host = text::ToLowerAscii(host);
    if (host == "localhost")
        return namesCount;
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

    Transfer(const ClientOptions& options, bool firstChoice)
        : options(options), firstChoice(firstChoice), stream(options.lineCap) {}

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
            finished = *done || (firstChoice && stream.SawChoice());
            return !finished;
        }
        case Kind::Undecided:
            break;
        }
        return false;
    }

    const ClientOptions& options;
    const bool firstChoice;  // a probe: the first streamed choice is answer enough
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

Failure transportFailure(CURLcode code) {
    switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
        return Failure::Resolve;
    case CURLE_COULDNT_CONNECT:
        return Failure::Connect;
    case CURLE_OPERATION_TIMEDOUT:
        return Failure::Timeout;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_USE_SSL_FAILED:
        return Failure::TLS;
    default:
        return Failure::Transport;
    }
}

// One exchange: a POST of a chat body, or a GET of the model list.
struct Exchange {
    const std::string& url;
    Endpoint endpoint;
    std::string_view key;
    const std::string* body = nullptr;  // POST when given, else GET
};

// Runs the exchange; a stop ends it at once in any phase.
Status perform(std::stop_token stop, const ClientOptions& options, const Exchange& exchange, Transfer& transfer) {
    CurlEasy easy(curl_easy_init());
    if (!easy)
        return Fail("AI 请求无法开始：libcurl 初始化失败");
    transfer.easy = easy.get();

    curl_slist* list = nullptr;
    if (exchange.body) {
        list = curl_slist_append(list, "Content-Type: application/json");
        list = curl_slist_append(list, "Accept: text/event-stream");
        list = curl_slist_append(list, "Expect:");  // no 100-continue round trip before large bodies
    } else {
        list = curl_slist_append(list, "Accept: application/json");
    }
    std::string authorization;
    if (!exchange.key.empty()) {
        authorization = fmt::format("Authorization: Bearer {}", exchange.key);
        list = curl_slist_append(list, authorization.c_str());
    }
    CurlList headers(list);

    char errors[CURL_ERROR_SIZE] = {};
    CURL* e = easy.get();
    curl_easy_setopt(e, CURLOPT_URL, exchange.url.c_str());
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
    if (exchange.endpoint.loopback)
        curl_easy_setopt(e, CURLOPT_PROXY, "");
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    // A stop during a hanging name lookup must not wait for the resolver thread: it is detached
    // instead and frees itself when the lookup returns.
    curl_easy_setopt(e, CURLOPT_QUICK_EXIT, 1L);
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(options.deadline.count()));
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers.get());
    if (exchange.body) {
        curl_easy_setopt(e, CURLOPT_POST, 1L);
        curl_easy_setopt(e, CURLOPT_POSTFIELDS, exchange.body->data());
        curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(exchange.body->size()));
    } else {
        curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    }
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, onWrite);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errors);
    curl_easy_setopt(e, CURLOPT_USERAGENT, "glyphwick");

    auto performed = net::Perform(stop, e, kCancelled, "AI 请求无法开始：libcurl 拒绝了传输");
    if (!performed)
        return Fail(FailureError(stop.stop_requested() ? Failure::Cancelled : Failure::Transport,
                                 performed.error().Message()));
    CURLcode result = *performed;
    if (transfer.failure)
        return Fail(FailureError(Failure::Reply, transfer.failure->Message()));
    if (result != CURLE_OK && !transfer.finished)
        return Fail(FailureError(transportFailure(result),
                                 errors[0] != '\0' ? std::string(errors) : std::string(curl_easy_strerror(result))));
    transfer.decide(e);
    return {};
}

// A chat request checked before any traffic: where it goes and what it carries.
struct Prepared {
    std::string url;
    Endpoint endpoint;
    std::string_view key;
    std::string body;
};

constexpr const char* kMissing = "AI 请求缺少 URL / KEY / MODEL";

Result<Prepared> prepare(std::stop_token stop, const Request& request) {
    std::string_view base = text::TrimSpace(request.baseURL);
    std::string_view key = text::TrimSpace(request.apiKey);
    std::string_view model = text::TrimSpace(request.model);
    if (base.empty() || model.empty())
        return Fail(kMissing);
    if (hasControlChar(key))
        return Fail("AI 请求的 KEY 含有无效字符");
    std::string url = CompletionsURL(base);
    auto endpoint = TRY(checkURL(url, key));
    // A model server on this computer needs no key.
    if (request.requireAPIKey && key.empty() && !endpoint.loopback)
        return Fail(kMissing);
    if (stop.stop_requested())
        return Fail(FailureError(Failure::Cancelled, kCancelled));  // before encoding megabytes of images
    return Prepared{std::move(url), endpoint, key, EncodeBody(model, request)};
}

// The failed status as the user's message; the body is read without the key, before it is shortened.
Error statusFailure(const Transfer& transfer, std::string_view key, std::string_view mode, std::size_t chars) {
    return StatusError(transfer.status,
                       FriendlyError(transfer.status,
                                     ReadableErrorText(text::HideSecret(transfer.body, key), transfer.contentType, chars),
                                     mode));
}

// An answer that came but could not be read.
template <typename T>
Result<T> readable(Result<T> result) {
    if (result)
        return result;
    return Fail(FailureError(Failure::Reply, result.error().Message()));
}

// Whatever a service or the transport echoed back, no message carries the key.
template <typename T>
Result<T> withoutKey(Result<T> result, std::string_view key) {
    if (result)
        return result;
    const Error& error = result.error();
    return Fail(Error(text::HideSecret(error.Message(), key), error.Code(), error.Kind()));
}

}  // namespace

bool IsLoopbackURL(std::string_view url, bool namesCount) {
    CurlURL parsed(curl_url());
    std::string trimmed(text::TrimSpace(url));
    if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, trimmed.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
        return false;
    char* rawHost = nullptr;
    curl_url_get(parsed.get(), CURLUPART_HOST, &rawHost, 0);
    CurlText host(rawHost);
    return host && isLoopback(host.get(), namesCount);
}

Client::Client(ClientOptions options) : options_(options) {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

Result<std::string> Client::Complete(std::stop_token stop, const Request& request) {
    return withoutKey(complete(std::move(stop), request), text::TrimSpace(request.apiKey));
}

Status Client::Probe(std::stop_token stop, const Request& request) {
    return withoutKey(probe(std::move(stop), request), text::TrimSpace(request.apiKey));
}

Result<std::vector<std::string>> Client::ListModels(std::stop_token stop, std::string_view baseURL,
                                                    std::string_view apiKey) {
    return withoutKey(listModels(std::move(stop), baseURL, text::TrimSpace(apiKey)), text::TrimSpace(apiKey));
}

Result<std::string> Client::complete(std::stop_token stop, const Request& request) {
    auto call = TRY(prepare(stop, request));
    Transfer transfer(options_, false);
    TRY(perform(stop, options_, Exchange{call.url, call.endpoint, call.key, &call.body}, transfer));
    if (transfer.kind == Transfer::Kind::Failure)
        return Fail(statusFailure(transfer, call.key, request.mode, options_.errorChars));
    std::string reply = transfer.kind == Transfer::Kind::Stream ? TRY(readable(transfer.stream.Finish()))
                                                                 : TRY(readable(ReadChatResponse(transfer.body)));
    std::string_view trimmed = text::TrimSpace(reply);
    if (trimmed.empty())
        return Fail(FailureError(Failure::Reply, "AI 服务返回了空内容"));
    // Trimmed in place: a second copy of a long reply would raise the peak for nothing.
    std::size_t start = trimmed.data() - reply.data(), size = trimmed.size();
    reply.resize(start + size);
    reply.erase(0, start);
    return reply;
}

Status Client::probe(std::stop_token stop, const Request& request) {
    auto call = TRY(prepare(stop, request));
    Transfer transfer(options_, true);
    TRY(perform(stop, options_, Exchange{call.url, call.endpoint, call.key, &call.body}, transfer));
    if (transfer.kind == Transfer::Kind::Failure)
        return Fail(statusFailure(transfer, call.key, request.mode, options_.errorChars));
    if (transfer.kind == Transfer::Kind::Stream) {
        if (!transfer.stream.SawChoice())
            TRY(readable(transfer.stream.Finish()));  // says why no choice came
        return {};
    }
    TRY(readable(ReadChatResponse(transfer.body)));
    return {};
}

Result<std::vector<std::string>> Client::listModels(std::stop_token stop, std::string_view baseURL,
                                                    std::string_view key) {
    if (text::TrimSpace(baseURL).empty())
        return Fail(kMissing);
    if (hasControlChar(key))
        return Fail("AI 请求的 KEY 含有无效字符");
    std::string url = ModelsURL(baseURL);
    auto endpoint = TRY(checkURL(url, key));
    Transfer transfer(options_, false);
    TRY(perform(stop, options_, Exchange{url, endpoint, key}, transfer));
    if (transfer.kind == Transfer::Kind::Failure)
        return Fail(statusFailure(transfer, key, "custom", options_.errorChars));
    return readable(ReadModelList(transfer.body));
}

}  // namespace glyphwick::ai::openai
