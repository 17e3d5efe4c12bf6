/*
 * Downloads an https URL into a BodySink and follows redirects by hand. Fetch loops over hops: it
 * checks that each URL is https, gives each hop the time left before one overall deadline, and
 * stops at a 200, a failure or too many redirects. request performs one hop with curl's own
 * redirect following turned off. Its Hop, reached through the write callback, passes a body to the
 * sink only for a 200 answer, calling Begin before the first Write. The sink is shared by all hops
 * but only ever fills from the final answer.
 */
#include "updater/fetch.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>

#include <fmt/format.h>

#include "core/text.h"
#include "net/curl_transfer.h"
#include "updater/manifest.h"

namespace glyphwick::updater {
namespace {

struct EasyDeleter {
    void operator()(CURL* e) const { curl_easy_cleanup(e); }
};

// 300 and 304 are not listed, so those answers end as failures.
bool isRedirect(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// One request without following its redirect: what came back, and whether the body went to the sink.
struct Hop {
    CURL* easy = nullptr;
    BodySink* sink = nullptr;
    long status = 0;
    std::string statusText;  // "404 Not Found" from the status line
    bool started = false;    // the answer is the final one and its body goes to the sink
    bool stopped = false;    // reading ended on purpose at the first body bytes of a non-final answer
    // A sink error, reported in place of curl's own write error.
    std::optional<Error> failure;

    // curl reports -1 when the length is unknown, and the sink then gets nullopt.
    Status begin() {
        started = true;
        curl_off_t length = -1;
        curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        return sink->Begin(length >= 0 ? std::optional<std::uint64_t>(length) : std::nullopt);
    }

    // The status is read at the first body byte. Returning false makes onWrite return 0, which
    // curl treats as a write error and aborts the transfer.
    bool take(std::string_view data) {
        if (!started) {
            curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
            if (status != 200) {
                stopped = true;  // a redirect or a failure: its body is never read
                return false;
            }
            if (auto begun = begin(); !begun) {
                failure = begun.error();
                return false;
            }
        }
        if (auto written = sink->Write(data); !written) {
            failure = written.error();
            return false;
        }
        return true;
    }
};

size_t onWrite(char* data, size_t size, size_t count, void* user) {
    return static_cast<Hop*>(user)->take(std::string_view(data, size * count)) ? size * count : 0;
}

// Sees the status line of every answer curl reads, so the last one is kept. "HTTP/1.1 404 Not
// Found" becomes "404 Not Found".
size_t onHeader(char* data, size_t size, size_t count, void* user) {
    std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) {
        auto space = line.find(' ');
        static_cast<Hop*>(user)->statusText =
            space == std::string_view::npos ? "" : std::string(text::TrimSpace(line.substr(space + 1)));
    }
    return size * count;
}

Result<Hop> request(std::stop_token stop, const std::string& url, const FetchOptions& options,
                    std::chrono::milliseconds timeout, BodySink& sink, std::string& redirectTo) {
    std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
    if (!easy)
        return Fail("libcurl could not start a transfer");
    Hop hop;
    hop.easy = easy.get();
    hop.sink = &sink;
    char errors[CURL_ERROR_SIZE] = {};
    CURL* e = easy.get();
    curl_easy_setopt(e, CURLOPT_URL, url.c_str());
    // Only https is ever spoken, whatever a redirect or a proxy setting says.
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    // Fetch follows each redirect itself, so every hop is checked for https and counted.
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!options.caFile.empty())
        curl_easy_setopt(e, CURLOPT_CAINFO, options.caFile.c_str());
    curl_easy_setopt(e, CURLOPT_NOPROXY, "localhost,127.0.0.1,::1");
    // Keeps libcurl from using signals for its timeouts, which matters in a program with several
    // threads.
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_QUICK_EXIT, 1L);
    // At least 1 ms, because libcurl treats 0 as no timeout at all.
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<long long>(1, timeout.count())));
    curl_easy_setopt(e, CURLOPT_USERAGENT, options.userAgent.c_str());
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, onWrite);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &hop);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, &hop);
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errors);

    CURLcode result = TRY(net::Perform(stop, e, kCancelled, "libcurl refused the transfer"));
    if (hop.failure)
        return Fail(*hop.failure);
    // A deliberate stop on a redirect or error body also shows up as a write error, so it is not
    // treated as a failure.
    if (result != CURLE_OK && !hop.stopped)
        return Fail(errors[0] != '\0' ? std::string(errors) : std::string(curl_easy_strerror(result)));
    // Read again here because take only reads the status when a body byte arrives.
    curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &hop.status);
    char* location = nullptr;
    curl_easy_getinfo(e, CURLINFO_REDIRECT_URL, &location);
    redirectTo = location ? location : "";
    if (hop.status == 200 && !hop.started)
        TRY(hop.begin());  // an empty body never reached the write callback
    return hop;
}

}  // namespace

// The limit is checked before appending, so the body never exceeds limit_ and is left unchanged on
// failure.
Status MemorySink::Write(std::string_view data) {
    if (body_.size() + data.size() > limit_)
        return Fail(tooLarge_);
    body_.append(data);
    return {};
}

Status Fetch(std::stop_token stop, const std::string& url, const FetchOptions& options,
             const FetchMessages& messages, BodySink& body) {
    static std::once_flag once;
    // libcurl's global setup runs once per process, whichever thread fetches first.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    // One deadline covers every hop. With a 10 s timeout and a first hop that takes 4 s, the
    // second hop gets about 6 s.
    auto deadline = std::chrono::steady_clock::now() + options.timeout;
    std::string current = url;
    for (int hops = 0;; ++hops) {
        // The first URL fails with kInsecureURL; a later one came from a redirect and fails with
        // insecureRedirect.
        if (!IsHTTPSURL(current))
            return Fail(std::string(hops == 0 ? kInsecureURL : messages.insecureRedirect));
        auto remaining =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (remaining.count() <= 0)
            return Fail(fmt::format("request timed out after {} ms", options.timeout.count()));
        std::string next;
        auto hop = TRY(request(stop, current, options, remaining, body, next));
        if (hop.status == 200)
            return {};
        // A non-redirect status, or a redirect without a target, fails with the status text, or
        // the bare number if there was none.
        if (!isRedirect(hop.status) || next.empty())
            return Fail(fmt::format("{}{}", messages.failed, hop.statusText.empty() ? std::to_string(hop.status)
                                                                                    : hop.statusText));
        // hops counts the redirects already taken. With maxRedirects 2, the answers at hops 0 and
        // 1 are followed, and a third redirect at hop 2 fails.
        if (hops >= options.maxRedirects)
            return Fail(fmt::format("stopped after {} redirects", options.maxRedirects));
        current = std::move(next);
    }
}

}  // namespace glyphwick::updater
