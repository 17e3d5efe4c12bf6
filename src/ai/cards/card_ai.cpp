/*
 * Builds the user messages for card generation and optimisation and turns a model reply into a
 * Draft. Generate and Optimize each send one chat through the router and prompt loader given at
 * construction, then pass the reply text to ParseReply. ParseReply strips one optional outer fence
 * and pulls out the title, plan and svg_code sections by their tags. It rejects a reply that has
 * no plan or no SVG, or whose SVG lacks "<svg". The request's provider mode becomes the draft's
 * source; only Generate sends pictures and reports whether they were left out.
 */
#include "ai/cards/card_ai.h"

#include <algorithm>
#include <iterator>

#include <fmt/format.h>

#include "core/text.h"

namespace glyphwick::ai::cards {

namespace {

namespace prompting = glyphwick::ai::prompting;
namespace prompts = glyphwick::ai::prompts;

constexpr std::string_view kFence = "```";

// A fenced reply loses its opening line, with any language name after the fence, and everything
// from the last fence on, then is trimmed. Example: "```xml\n<plan>p</plan>\n```" gives
// "<plan>p</plan>". A fence with no newline after it leaves nothing, so ParseReply then fails on
// an empty plan.
std::string_view withoutFence(std::string_view reply) {
    if (!reply.starts_with(kFence))
        return reply;
    auto lineEnd = reply.find('\n');
    if (lineEnd == std::string_view::npos)
        return {};
    auto body = reply.substr(lineEnd + 1);
    // The last fence is taken as the closing one, so fences inside the body, such as a code block
    // in the plan, stay in place.
    if (auto close = body.rfind(kFence); close != std::string_view::npos)
        body = body.substr(0, close);
    return text::TrimSpace(body);
}

// The trimmed text between the first opening tag and the first closing tag after it.
std::string tagged(std::string_view reply, std::string_view tag) {
    auto opening = fmt::format("<{}>", tag);
    auto start = reply.find(opening);
    if (start == std::string_view::npos)
        return {};
    // The closing tag is looked for only after the opening tag. A section with no closing tag
    // comes out empty, the same as a section that is missing.
    start += opening.size();
    auto end = reply.find(fmt::format("</{}>", tag), start);
    if (end == std::string_view::npos)
        return {};
    return std::string(text::TrimSpace(reply.substr(start, end - start)));
}

}  // namespace

std::string GenerateUserPrompt(const GenerateRequest& request) {
    // The scene name, a blank line and the request line come first; the selection's text and
    // picture lines are moved in after them, and everything is joined with newlines.
    std::vector<std::string> lines{fmt::format("场景名：{}", request.sceneName), "", "请根据选中内容生成一个 design card。"};
    std::ranges::move(prompting::SelectionLines(request.selection, "选中文本：", "选中图片："), std::back_inserter(lines));
    return fmt::format("{}", fmt::join(lines, "\n"));
}

std::string OptimizeUserPrompt(const OptimizeRequest& request) {
    // Only the instruction is trimmed; the plan and the SVG go in as they are, each inside a
    // fenced block labelled python or svg.
    return fmt::format("场景名：{}\n卡片ID：{}\n\n用户优化要求：\n{}\n\n当前 plan.py：\n```python\n{}\n```\n\n"
                       "当前 preview.svg：\n```svg\n{}\n```",
                       request.sceneName, request.cardId, text::TrimSpace(request.instruction), request.currentPlan,
                       request.currentSvg);
}

Result<Draft> ParseReply(std::string_view raw) {
    auto reply = text::TrimSpace(raw);
    if (reply.empty())
        return Fail(std::string(kMsgEmptyReply));
    reply = withoutFence(reply);
    // An empty title is accepted. Plan and SVG are checked in that order, so a reply missing both
    // reports the empty plan.
    Draft draft{.title = tagged(reply, "title"), .plan = tagged(reply, "plan"), .svg = tagged(reply, "svg_code")};
    if (draft.plan.empty())
        return Fail(std::string(kMsgEmptyPlan));
    if (draft.svg.empty())
        return Fail(std::string(kMsgEmptySvg));
    if (draft.svg.find("<svg") == std::string::npos)
        return Fail(std::string(kMsgInvalidSvg));
    return draft;
}

CardAI::CardAI(glyphwick::ai::provider::ChatClient& router, const prompts::PromptLoader& prompts)
    : router_(router), prompts_(prompts) {}

Result<Draft> CardAI::Generate(std::stop_token stop, const GenerateRequest& request) const {
    auto reply = TRY(prompting::ChatWithPictures(router_, prompts_, std::move(stop), request.settings,
                                                 prompts::PromptName("generate"), GenerateUserPrompt(request),
                                                 prompting::ExtractImageDataURLs(request.selection)));
    // A failed chat or an unparsable reply returns its error here, before the source is set.
    auto draft = TRY(ParseReply(reply.text));
    draft.source = request.settings.mode;
    draft.picturesLeftOut = reply.picturesLeftOut;
    return draft;
}

Result<Draft> CardAI::Optimize(std::stop_token stop, const OptimizeRequest& request) const {
    // No pictures are sent on this path, so picturesLeftOut stays false in the returned draft.
    auto reply = TRY(prompting::ChatWithPrompt(router_, prompts_, std::move(stop), request.settings,
                                               prompts::PromptName("optimize"), OptimizeUserPrompt(request)));
    auto draft = TRY(ParseReply(reply));
    draft.source = request.settings.mode;
    return draft;
}

}  // namespace glyphwick::ai::cards
