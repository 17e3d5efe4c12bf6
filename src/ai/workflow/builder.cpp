/*
 * Turns a workflow build request into the code of one attempt, by way of the code AI service and
 * the patch helpers. Build picks the path: a first attempt generates, repairs or optimises
 * according to the request's kind, and any attempt from 2 on always goes through repair with the
 * last failure's text. Every failure comes back with kind kBuildAI or kBuildPatch. The workflow
 * reads that kind to tell an AI error from a patch error. IsUntouchedTemplate lets a generation
 * replace a new scene's template instead of adding to it.
 */
#include "ai/workflow/builder.h"

#include <fmt/format.h>

#include "store/scene_store.h"

namespace glyphwick::ai::workflow {

namespace {

// Keeps the message and code of the error and only replaces its kind.
Error withKind(const Error& error, std::string_view kind) {
    return Error(error.Message(), error.Code(), std::string(kind));
}

// Failures found here, before or instead of an AI call, are all reported with kind kBuildAI.
std::unexpected<Error> failAI(std::string_view message) {
    return std::unexpected(Error(std::string(message), {}, std::string(kBuildAI)));
}

// Drops a '\r' only when a '\n' follows it, so CRLF becomes LF and a lone CR stays: "a\r\nb\r"
// gives "a\nb\r".
std::string lineFeeds(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i)
        if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n'))
            out.push_back(text[i]);
    return out;
}

// The AI's own error is relabelled kBuildAI and a patch that does not apply is relabelled
// kBuildPatch, so the caller can tell them apart.
Result<BuildResult> applyPatch(std::string_view code, Result<prompting::PatchResult> answer) {
    if (!answer)
        return Fail(withKind(answer.error(), kBuildAI));
    auto applied = ai::patch::ApplyRepairPatch(code, answer->patch);
    if (!applied)
        return Fail(withKind(applied.error(), kBuildPatch));
    return BuildResult{std::move(applied->code), std::move(applied->changed)};
}

}  // namespace

bool IsUntouchedTemplate(std::string_view raw) {
    // The template is the same text around the scene's name in its title line.
    constexpr std::string_view marker = "\x01";
    // The template is built around a marker in place of the name and split at the marker into the
    // text before and the text after.
    const std::string shape = store::SceneTemplate(marker);
    const auto at = shape.find(marker);
    const std::string_view before = std::string_view(shape).substr(0, at);
    const std::string_view after = std::string_view(shape).substr(at + marker.size());
    std::string code = lineFeeds(raw);
    // Trailing newlines, spaces and tabs are cut and exactly one '\n' is put back, so extra blank
    // lines or spaces at the end still match the template's ending.
    while (!code.empty() && (code.back() == '\n' || code.back() == ' ' || code.back() == '\t'))
        code.pop_back();
    code.push_back('\n');
    // The size check stops a code that is shorter than both parts together from matching with
    // overlapping prefix and suffix.
    if (code.size() < before.size() + after.size() || !code.starts_with(before) || !code.ends_with(after))
        return false;
    std::string_view name = std::string_view(code).substr(before.size(), code.size() - before.size() - after.size());
    // A name holding a newline or a double quote would have left the title line, so such a code is
    // not the template.
    return name.find_first_of("\n\"") == std::string_view::npos;
}

CodeBuilder::CodeBuilder(const prompting::CodeAI& ai) : ai_(ai) {}

Result<BuildResult> CodeBuilder::Build(std::stop_token stop, const BuildRequest& request) {
    // Attempts are 1-based, so 0 or a negative attempt is a caller error.
    if (request.attempt <= 0)
        return failAI(kMsgInvalidAttempt);
    // From attempt 2 the kind is no longer consulted. The error text is the last failure's text
    // when there is one, otherwise the request's own. A code that already failed earlier gets
    // kMsgCodeFailedBefore added on its own line.
    if (request.attempt >= 2) {
        std::string errorText = request.lastFailure ? request.lastFailure->errorText : request.errorText;
        if (request.codeFailedBefore)
            errorText = fmt::format("{}\n{}", errorText, kMsgCodeFailedBefore);
        return repair(stop, request, std::move(errorText));
    }
    if (request.kind == kVisualize) {
        if (request.selection.empty())
            return failAI(kMsgNoSelection);
        auto generated = ai_.Generate(stop, prompting::GenerationRequest{.kind = std::string(kVisualize),
                                                                  .sceneName = request.sceneName,
                                                                  .currentCode = request.currentCode,
                                                                  .settings = request.settings,
                                                                  .selection = request.selection});
        if (!generated)
            return Fail(withKind(generated.error(), kBuildAI));
        // Appended after the template's plt.show(), the new code would only run once its empty window
        // was closed, and that window would count as the figure: the template is replaced instead.
        const bool replace = !generated->code.empty() && IsUntouchedTemplate(request.currentCode);
        // An empty code is passed as the base when replacing, so the result rests on the generated
        // code alone.
        auto applied = ai::patch::ApplyGeneratedCode(replace ? "" : request.currentCode, generated->code);
        return BuildResult{std::move(applied.code), std::move(applied.changed), generated->picturesLeftOut};
    }
    if (request.kind == kRepair)
        return repair(stop, request, request.errorText);
    if (request.kind == kOptimize) {
        if (request.currentCode.empty())
            return failAI(kMsgOptimizeNoCode);
        if (request.instruction.empty())
            return failAI(kMsgOptimizeNoInstruction);
        return applyPatch(request.currentCode,
                          ai_.Optimize(stop, prompting::PatchRequest{.sceneName = request.sceneName,
                                                                 .currentCode = request.currentCode,
                                                                 .detail = request.instruction,
                                                                 .settings = request.settings}));
    }
    // Any other kind is refused with kind kBuildAI.
    return failAI(fmt::format("unsupported AI workflow kind: {}", request.kind));
}

Result<BuildResult> CodeBuilder::repair(std::stop_token stop, const BuildRequest& request, std::string errorText) {
    // Both inputs are checked before any AI call, so an empty code or an empty error text fails
    // without reaching the service.
    if (request.currentCode.empty())
        return failAI(kMsgRepairNoCode);
    if (errorText.empty())
        return failAI(kMsgRepairNoError);
    return applyPatch(request.currentCode, ai_.Repair(stop, prompting::PatchRequest{.sceneName = request.sceneName,
                                                                             .currentCode = request.currentCode,
                                                                             .detail = std::move(errorText),
                                                                             .settings = request.settings}));
}

}  // namespace glyphwick::ai::workflow
