#pragma once
// The chat-completions wire format: the request body, the endpoint address, the two answer shapes
// (one JSON document or a server-sent-event stream) and the messages for failed statuses.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "ai/openai/request.h"
#include "core/result.h"

namespace glyphwick::ai::openai {

// The base URL without surrounding white space and trailing slashes, ending in "/chat/completions".
std::string CompletionsURL(std::string_view base);
// The model list beside it: the base URL (without a trailing "/chat/completions") and "/models".
std::string ModelsURL(std::string_view base);

// The streamed chat request: a system message and a user message (a list of parts when images are
// given). Model, prompts and images are taken as they are; the caller trims the model.
std::string EncodeBody(std::string_view model, const Request& request);

// The reply of a non-streamed answer: the first choice's message content.
Result<std::string> ReadChatResponse(std::string_view body);

// The model names of a GET /models answer ({"data":[{"id":...}]}), in the service's order without
// repeats. A service's answer is not trusted: at most kMaxModels names are kept, and a name that is
// empty, longer than kMaxModelChars bytes or holds control characters is left out.
inline constexpr std::size_t kMaxModels = 500;
inline constexpr std::size_t kMaxModelChars = 200;
Result<std::vector<std::string>> ReadModelList(std::string_view body);

// Reads a server-sent-event stream as it arrives, in one pass: each byte is looked at once and only
// an unfinished line is kept between calls. Not thread-safe (one per answer).
class StreamReader {
public:
    static constexpr std::size_t kDefaultLineCap = 1 << 20;
    explicit StreamReader(std::size_t lineCap = kDefaultLineCap) : lineCap_(lineCap) {}

    // Takes the next bytes. Yields true once "[DONE]" was read: nothing after it is looked at.
    Result<bool> Feed(std::string_view data);
    // At the end of the body: the reply so far, or "AI 服务未返回内容" when no chunk had a choice.
    Result<std::string> Finish();
    // A chunk with a choice has been read: the service is answering.
    bool SawChoice() const { return sawChoice_; }

private:
    Status line(std::string_view line);

    std::size_t lineCap_;
    std::string partial_;
    std::string reply_;
    bool sawChoice_ = false;
    bool done_ = false;
};

// The user's message for a status of 400 or more (also used for redirects, which are not followed).
// body is the already shortened error text.
std::string FriendlyError(long status, std::string_view body, std::string_view mode);

// An error body as one short readable text: an HTML page gives its title (or its text), anything
// else is trimmed; the result is cut to at most maxChars characters on a character boundary.
std::string ReadableErrorText(std::string_view body, std::string_view contentType,
                              std::size_t maxChars = 300);

}  // namespace glyphwick::ai::openai
