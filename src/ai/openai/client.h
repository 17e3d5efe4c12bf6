#pragma once
// The chat-completions client on libcurl: one POST, a streamed or plain answer, the whole reply; and
// the two smaller calls of a connection test. No message it returns carries the key, whatever the
// service echoed back. Thread-safe: every call has its own transfer, nothing is shared between calls.

#include <chrono>
#include <cstddef>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "ai/openai/request.h"
#include "core/result.h"

namespace glyphwick::ai::openai {

struct ClientOptions {
    std::chrono::milliseconds deadline{std::chrono::seconds(300)};  // connect, send and whole answer
    std::size_t replyCap = 16 << 20;   // bytes of a successful answer (stream or JSON)
    std::size_t errorCap = 64 << 10;   // bytes of an error body that are read
    std::size_t lineCap = 1 << 20;     // one stream line
    std::size_t errorChars = 300;      // characters of an error body shown to the user
};

// Whether the URL's host is this computer, told from the address alone: 127.0.0.0/8 and ::1 (also as
// an IPv4-mapped address), and "localhost" when names count. False for a URL that cannot be read.
bool IsLoopbackURL(std::string_view url, bool namesCount = true);

class Client : public Completer {
public:
    explicit Client(ClientOptions options = {});

    // Redirects are not followed (they would carry the key elsewhere), only http and https are
    // spoken, a key goes over plain http only to a loopback address (127.0.0.0/8, ::1, "localhost",
    // told from the URL alone), and a loopback address is never reached through a proxy. A stop aborts
    // the transfer and closes its connection at once, in any phase. Failures carry a code that
    // FailureOf and StatusOf read.
    Result<std::string> Complete(std::stop_token stop, const Request& request) override;

    // The chat request of Complete, done as soon as the answer shows that the service serves it: a
    // successful status and a first streamed choice, or a plain answer whose choices could be read.
    // The rest of the answer is not awaited. Fails as Complete does.
    Status Probe(std::stop_token stop, const Request& request);

    // The model names the service lists (GET ModelsURL(baseURL), read by ReadModelList), asked with
    // the key (none when empty) under the rules of a chat request.
    Result<std::vector<std::string>> ListModels(std::stop_token stop, std::string_view baseURL,
                                                std::string_view apiKey);

private:
    Result<std::string> complete(std::stop_token stop, const Request& request);
    Status probe(std::stop_token stop, const Request& request);
    Result<std::vector<std::string>> listModels(std::stop_token stop, std::string_view baseURL, std::string_view key);

    ClientOptions options_;
};

}  // namespace glyphwick::ai::openai
