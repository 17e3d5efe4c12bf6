// Cutting the useful part out of a reply: pure text, kept apart from the chat calls so that it can be
// built (and fuzzed) on its own.
#include "ai/prompting/prompting.h"

#include "core/text.h"

namespace glyphwick::ai::prompting {

namespace {

constexpr std::string_view kFence = "```";
constexpr std::string_view kBlockOpening = ">>>Acode";

std::size_t countOf(std::string_view haystack, std::string_view needle) {
    std::size_t n = 0;
    for (auto pos = haystack.find(needle); pos != std::string_view::npos; pos = haystack.find(needle, pos + 1))
        ++n;
    return n;
}

}  // namespace

std::string StripFence(std::string_view raw) {
    auto text = text::TrimSpace(raw);
    auto open = text.find(kFence);
    if (open == std::string_view::npos)
        return std::string(text);
    auto lineEnd = text.find('\n', open + kFence.size());
    if (lineEnd == std::string_view::npos)
        return {};
    auto body = text.substr(lineEnd + 1);
    auto close = body.find(kFence);
    return std::string(text::TrimSpace(body.substr(0, close)));
}

std::string ExtractPatch(std::string_view reply) {
    std::string kept = StripFence(reply);
    if (countOf(kept, kBlockOpening) < countOf(reply, kBlockOpening))
        return std::string(text::TrimSpace(reply));
    return kept;
}

}  // namespace glyphwick::ai::prompting
