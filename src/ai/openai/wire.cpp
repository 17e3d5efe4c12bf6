/*
 * Builds chat-completions requests and reads what comes back: the endpoint addresses, the JSON
 * request body, one JSON reply, a GET /models listing, a server-sent-event stream and the text of
 * a failed answer. Every parse goes through json::ParseBounded with a depth limit, and fields are
 * read through member and stringMember, so a missing or null field reads as empty while a field of
 * the wrong type becomes an error that names its path. StreamReader keeps partial_, reply_,
 * sawChoice_ and done_ across calls: Feed is called for each piece of the body as it arrives, then
 * Finish once at the end.
 */
#include "ai/openai/wire.h"

#include <algorithm>
#include <map>
#include <utility>

#include <fmt/format.h>

#include "core/json.h"
#include "core/text.h"

namespace glyphwick::ai::openai {
namespace {

constexpr std::string_view kCompletionsPath = "/chat/completions";
// Nesting limit passed to every json::ParseBounded call in this file, for model lists, whole
// replies and each stream chunk.
constexpr int kMaxJsonDepth = 64;

// A missing key and null read as empty; any other type than the expected one is a decode error.
Result<const Json*> member(const Json& object, const char* key, std::string_view path) {
    // Only a non-object container is an error. The caller's path, such as "choices[0]", goes into
    // the message.
    if (!object.is_object())
        return Fail(fmt::format("JSON 解码失败：{} 不是对象", path));
    auto it = object.find(key);
    // A present key whose value is null reads as missing, so a service that writes "content": null
    // gives an empty string.
    if (it == object.end() || it->is_null())
        return nullptr;
    return &*it;
}

Result<std::string_view> stringMember(const Json& object, const char* key, std::string_view path) {
    const Json* value = TRY(member(object, key, path));
    if (value == nullptr)
        return std::string_view{};
    // The message joins path and key, for example "choices[].delta.content".
    if (!value->is_string())
        return Fail(fmt::format("JSON 解码失败：{}.{} 不是字符串", path, key));
    return std::string_view(value->get_ref<const std::string&>());
}

// A document without "choices" is not an error here. ReadChatResponse refuses it, and
// StreamReader::line skips that chunk.
Result<const Json*> choicesOf(const Json& document) {
    const Json* choices = TRY(member(document, "choices", "answer"));
    if (choices != nullptr && !choices->is_array())
        return Fail("JSON 解码失败：choices 不是列表");
    return choices;
}

// The prefix must already be lower case, since only the slice of s is lowered.
bool startsWithFold(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && text::ToLowerAscii(s.substr(0, prefix.size())) == prefix;
}

// The text between the first <title> and </title>, or the page with its tags removed.
std::string htmlText(std::string_view page) {
    // Searches a lowered copy, so "<TITLE>" is found too, and uses its offsets to cut the original
    // page. For "<title>Bad Gateway</title>" this yields "Bad Gateway".
    std::string lower = text::ToLowerAscii(page);
    if (auto open = lower.find("<title"); open != std::string::npos) {
        auto start = lower.find('>', open);
        auto end = start == std::string::npos ? start : lower.find("</title", start);
        if (end != std::string::npos)
            return std::string(page.substr(start + 1, end - start - 1));
    }
    // Without a complete title, every tag is dropped. Each '>' becomes a space so that text from
    // neighbouring elements does not run together; collapseSpace folds those spaces afterwards.
    std::string out;
    bool inTag = false;
    for (char c : page) {
        if (c == '<')
            inTag = true;
        else if (c == '>') {
            inTag = false;
            out += ' ';
        } else if (!inTag)
            out += c;
    }
    return out;
}

std::string collapseSpace(std::string_view s) {
    std::string out;
    bool space = false;
    for (char c : s) {
        bool isSpace = c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
        if (isSpace) {
            space = true;
            continue;
        }
        // A space is written only before the next visible character, so leading and trailing white
        // space vanish and each run becomes one space: "  a \n b  " gives "a b".
        if (space && !out.empty())
            out += ' ';
        space = false;
        out += c;
    }
    return out;
}

}  // namespace

std::string CompletionsURL(std::string_view base) {
    std::string_view url = text::TrimSpace(base);
    while (!url.empty() && url.back() == '/')
        url.remove_suffix(1);
    if (url.ends_with(kCompletionsPath))
        return std::string(url);
    return std::string(url) + std::string(kCompletionsPath);
}

std::string ModelsURL(std::string_view base) {
    std::string_view url = text::TrimSpace(base);
    while (!url.empty() && url.back() == '/')
        url.remove_suffix(1);
    if (url.ends_with(kCompletionsPath))
        url.remove_suffix(kCompletionsPath.size());
    while (!url.empty() && url.back() == '/')
        url.remove_suffix(1);
    return std::string(url) + "/models";
}

// A missing or non-array "data" fails, but a bad entry is skipped rather than failing the whole
// list.
Result<std::vector<std::string>> ReadModelList(std::string_view body) {
    Json document = TRY(json::ParseBounded(body, kMaxJsonDepth));
    const Json* data = TRY(member(document, "data", "answer"));
    if (data == nullptr || !data->is_array())
        return Fail("JSON 解码失败：data 不是列表");
    std::vector<std::string> names;
    for (const auto& entry : *data) {
        // The cap counts names that were kept, not entries read, so skipped entries do not use up
        // the 500.
        if (names.size() == kMaxModels)
            break;
        if (!entry.is_object())
            continue;
        auto id = entry.find("id");
        if (id == entry.end() || !id->is_string())
            continue;
        std::string_view name = text::TrimSpace(id->get_ref<const std::string&>());
        // Bytes are read as unsigned, so UTF-8 bytes at 0x80 and above are never taken for control
        // characters.
        bool control = std::ranges::any_of(name, [](unsigned char c) { return c < 0x20 || c == 0x7f; });
        // Repeats are found by a linear search over the names kept so far. Ids " m " and "m" both
        // trim to "m", so only the first is kept.
        if (name.empty() || name.size() > kMaxModelChars || control || std::ranges::find(names, name) != names.end())
            continue;
        names.emplace_back(name);
    }
    return names;
}

std::string EncodeBody(std::string_view model, const Request& request) {
    OrderedJson user = {{"role", "user"}};
    // Without images the content is a plain string. With images it is a list that starts with the
    // text part (whose "text" key is left out when the prompt is empty), followed by one image_url
    // part per non-blank data URL, in order.
    if (request.images.empty()) {
        user["content"] = request.userPrompt;
    } else {
        OrderedJson textPart = {{"type", "text"}};
        if (!request.userPrompt.empty())
            textPart["text"] = request.userPrompt;
        OrderedJson parts = OrderedJson::array({std::move(textPart)});
        for (const auto& image : request.images) {
            std::string_view url = text::TrimSpace(image);
            if (url.empty())
                continue;
            parts.push_back({{"type", "image_url"}, {"image_url", {{"url", url}}}});
        }
        user["content"] = std::move(parts);
    }
    OrderedJson body = {
        {"model", model},
        {"messages", {{{"role", "system"}, {"content", request.systemPrompt}}, std::move(user)}},
        {"stream", true},
    };
    // The replace handler makes invalid UTF-8 in prompts come out as replacement characters
    // instead of throwing. OrderedJson keeps the keys in the order model, messages, stream.
    return body.dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
}

// Reads only the first choice. A first choice without a message gives an empty string rather than
// an error.
Result<std::string> ReadChatResponse(std::string_view body) {
    Json document = TRY(json::ParseBounded(body, kMaxJsonDepth));
    const Json* choices = TRY(choicesOf(document));
    if (choices == nullptr || choices->empty())
        return Fail("AI 服务未返回内容");
    const Json* message = TRY(member(choices->front(), "message", "choices[0]"));
    if (message == nullptr)
        return std::string();
    return std::string(TRY(stringMember(*message, "content", "choices[0].message")));
}

// Splits the bytes at each '\n' and passes every finished line to line(). Only the tail after the
// last newline is kept in partial_, to be joined with the start of the next call.
Result<bool> StreamReader::Feed(std::string_view data) {
    while (!done_ && !data.empty()) {
        auto newline = data.find('\n');
        // The cap applies to the line being built, so a tail of 600 KiB followed by 500 KiB
        // without a newline fails at the default 1 MiB cap.
        if (newline == std::string_view::npos) {
            if (partial_.size() + data.size() > lineCap_)
                return Fail("token too long");
            partial_.append(data);
            break;
        }
        std::string_view piece = data.substr(0, newline);
        data.remove_prefix(newline + 1);
        // A line that arrived whole in this call is read straight from the input without copying.
        if (partial_.empty()) {
            if (piece.size() > lineCap_)
                return Fail("token too long");
            TRY(line(piece));
            continue;
        }
        if (partial_.size() + piece.size() > lineCap_)
            return Fail("token too long");
        partial_.append(piece);
        // partial_ is emptied before line() runs, so an error leaves no stale tail behind.
        std::string whole = std::exchange(partial_, {});
        TRY(line(whole));
    }
    // Once "[DONE]" is read the loop stops, and any bytes after it in this call or later calls are
    // ignored.
    return done_;
}

// A last line without a closing newline is still read, unless "[DONE]" already ended the stream.
Result<std::string> StreamReader::Finish() {
    if (!done_ && !partial_.empty()) {
        std::string last = std::exchange(partial_, {});
        TRY(line(last));
    }
    // Even after "[DONE]", a stream in which no chunk had a choice fails.
    if (!sawChoice_)
        return Fail("AI 服务未返回内容");
    return std::move(reply_);
}

// Follows the server-sent-event layout: a trailing '\r' from CRLF is dropped, blank lines and
// comment lines starting with ':' are skipped, and so is every field other than "data:", such as
// "event:".
Status StreamReader::line(std::string_view raw) {
    if (raw.ends_with('\r'))
        raw.remove_suffix(1);
    std::string_view trimmed = text::TrimSpace(raw);
    if (trimmed.empty() || trimmed.front() == ':' || !trimmed.starts_with("data:"))
        return {};
    // The five bytes of "data:" are skipped, and "data: [DONE]" and "data:[DONE]" both match.
    std::string_view data = text::TrimSpace(trimmed.substr(5));
    if (data == "[DONE]") {
        done_ = true;
        return {};
    }
    // A data line that is not valid JSON fails the whole stream.
    Json chunk = TRY(json::ParseBounded(data, kMaxJsonDepth));
    const Json* choices = TRY(choicesOf(chunk));
    if (choices == nullptr)
        return {};
    for (const auto& choice : *choices) {
        // Set for every choice, even one with no text, so a stream whose choices carry only empty
        // deltas counts as an answer and Finish returns an empty reply.
        sawChoice_ = true;
        if (const Json* delta = TRY(member(choice, "delta", "choices[]")))
            reply_.append(TRY(stringMember(*delta, "content", "choices[].delta")));
        if (const Json* message = TRY(member(choice, "message", "choices[]")))
            reply_.append(TRY(stringMember(*message, "content", "choices[].message")));
    }
    return {};
}

// A table message for this mode and status comes first. Otherwise the trimmed body is shown, and
// only a blank body falls back to the bare status number. For example ("custom", 500, "") gives
// the generic prefix followed by "500".
std::string FriendlyError(long status, std::string_view body, std::string_view mode) {
    using Table = std::map<std::pair<std::string_view, long>, std::string_view>;
    static const Table table = {
        {{"free", 403}, "免费模型配置异常，请更新客户端。"},
        {{"free", 404}, "免费服务暂未开放。"},
        {{"free", 429}, "免费额度暂时用完，过段时间再试试。"},
        {{"free", 503}, "免费服务暂时不可用，请稍后再试。"},
        {{"custom", 403}, "请求被拒绝（鉴权或模型不被允许）。"},
        {{"custom", 404}, "服务地址不存在，请检查 URL。"},
        {{"custom", 429}, "请求过于频繁，请稍后再试。"},
        {{"custom", 503}, "服务暂时不可用，请稍后再试。"},
    };
    // An unknown mode finds no entry and takes the body path.
    if (auto it = table.find({mode, status}); it != table.end())
        return std::string(it->second);
    std::string_view trimmed = text::TrimSpace(body);
    if (!trimmed.empty())
        return fmt::format("AI 服务返回失败：{}", trimmed);
    return fmt::format("AI 服务返回失败：{}", status);
}

std::string ReadableErrorText(std::string_view body, std::string_view contentType, std::size_t maxChars) {
    std::string_view trimmed = text::TrimSpace(body);
    std::string readable;
    // A page counts as HTML by its content type or by a leading "<!doctype html" or "<html" in any
    // case.
    if (text::ToLowerAscii(contentType).find("text/html") != std::string::npos ||
        startsWithFold(trimmed, "<!doctype html") || startsWithFold(trimmed, "<html"))
        readable = collapseSpace(htmlText(trimmed));
    else
        readable = std::string(trimmed);
    std::size_t pos = 0;
    // Counts characters, not bytes, by stepping over one UTF-8 sequence at a time. With maxChars
    // 3, "abcdef" becomes "abc…", while "abc" fits exactly and gets no ellipsis.
    for (std::size_t chars = 0; pos < readable.size(); ++chars) {
        if (chars == maxChars) {
            readable.resize(pos);
            return std::string(text::TrimSpace(readable)) + "…";
        }
        pos += text::DecodeUtf8(readable, pos).size;
    }
    return std::string(text::TrimSpace(readable));
}

}  // namespace glyphwick::ai::openai
