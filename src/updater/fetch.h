#pragma once
// HTTPS GET for the updater on libcurl: redirects followed by hand, each target checked to be https
// before it is requested, certificates always checked, the body handed on as it arrives.
// Thread-safe: every call has its own transfer.

#include <chrono>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "core/result.h"

namespace glyphwick::updater {

inline constexpr std::string_view kCancelled = "更新已取消";

struct FetchOptions {
    std::chrono::milliseconds timeout{20000};  // the whole request, redirects included
    std::string userAgent;
    std::string caFile;  // certificates to trust instead of the system's; empty: the system's
    int maxRedirects = 10;
};

// The messages of one kind of request.
struct FetchMessages {
    std::string_view failed;            // followed by the HTTP status text for an answer other than 200
    std::string_view insecureRedirect;  // a redirect to anything but https
};

// Receives the body of the final 200 answer; a failure of either call ends the transfer with it.
class BodySink {
public:
    virtual ~BodySink() = default;
    // Once, before any data: the announced length when the server sent one.
    virtual Status Begin(std::optional<std::uint64_t> contentLength) = 0;
    virtual Status Write(std::string_view data) = 0;
};

// GETs url (which the caller has checked to be https). A stop ends the call at once with kCancelled.
Status Fetch(std::stop_token stop, const std::string& url, const FetchOptions& options,
             const FetchMessages& messages, BodySink& body);

// A sink that keeps the body in memory up to limit bytes; more fails with tooLarge.
class MemorySink final : public BodySink {
public:
    MemorySink(std::uint64_t limit, std::string tooLarge) : limit_(limit), tooLarge_(std::move(tooLarge)) {}
    Status Begin(std::optional<std::uint64_t>) override { return {}; }
    Status Write(std::string_view data) override;
    const std::string& Body() const { return body_; }

private:
    std::uint64_t limit_;
    std::string tooLarge_;
    std::string body_;
};

}  // namespace glyphwick::updater
