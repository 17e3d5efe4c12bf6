/*
 * Builds the code AI's user messages and makes its chat calls. A selection becomes numbered text
 * and image lines under headings, placed below a scene line. Repair and optimisation messages wrap
 * the trimmed detail and the whole code instead. Each call loads a named system prompt.
 * ChatWithPictures may send the same request twice, the second time without its pictures.
 * RequestPatch runs a plain chat and keeps only the part that ExtractPatch cuts from the reply.
 */
#include "ai/prompting/prompting.h"

#include <algorithm>
#include <iterator>

#include <fmt/format.h>

#include "ai/openai/failure.h"
#include "ai/presets/presets.h"
#include "core/text.h"

namespace glyphwick::ai::prompting {

namespace {

// White space alone counts as blank, so such texts and patches are treated as empty.
bool isBlank(std::string_view s) { return text::TrimSpace(s).empty(); }

}  // namespace

std::vector<std::string> SelectionLines(const std::vector<SelectionItem>& items, std::string_view textHeading,
                                        std::string_view imageHeading) {
    std::vector<std::string> lines, texts, images;
    for (std::size_t i = 0; i < items.size(); ++i) {
        const auto& item = items[i];
        // Texts and images are numbered separately from 1, counting only the items kept, so blank
        // texts and unknown kinds leave no gaps.
        if (item.kind == "text" && !isBlank(item.text)) {
            texts.push_back(fmt::format("{}. {}", texts.size() + 1, text::TrimSpace(item.text)));
        } else if (item.kind == "image") {
            // The label falls back from alt to name to a generic label numbered by the item's
            // place in the whole selection. An unnamed image at index 2 gets 3 in its label even
            // when it is the first image.
            std::string label(text::TrimSpace(item.alt));
            if (label.empty())
                label = text::TrimSpace(item.name);
            if (label.empty())
                label = fmt::format("图片 {}", i + 1);
            images.push_back(fmt::format("{}. {} ({})", images.size() + 1, label, text::TrimSpace(item.relativePath)));
        }
    }
    // Each non-empty section starts with an empty line, which leaves a blank line above the
    // heading after joining. One text "a" and no images give "", textHeading, "1. a".
    auto section = [&lines](std::string_view heading, std::vector<std::string>& entries) {
        if (entries.empty())
            return;
        lines.emplace_back();
        lines.emplace_back(heading);
        lines.insert(lines.end(), entries.begin(), entries.end());
    };
    section(textHeading, texts);
    section(imageHeading, images);
    return lines;
}

std::string BuildUserPrompt(std::string_view sceneName, const std::vector<SelectionItem>& items) {
    std::vector<std::string> lines{fmt::format("场景名：{}", sceneName)};
    // With an empty selection the message is the scene line alone.
    std::ranges::move(SelectionLines(items, "选中的文本：", "选中的图片："), std::back_inserter(lines));
    return fmt::format("{}", fmt::join(lines, "\n"));
}

std::vector<std::string> ExtractImageDataURLs(const std::vector<SelectionItem>& items) {
    std::vector<std::string> urls;
    for (const auto& item : items) {
        auto url = text::TrimSpace(item.dataUrl);
        if (item.kind == "image" && !url.empty())
            urls.emplace_back(url);
    }
    return urls;
}

std::string BuildPatchUserPrompt(std::string_view sceneName, std::string_view heading, std::string_view body,
                                 std::string_view code) {
    // Only the detail is trimmed; the code goes into the python fence exactly as given.
    return fmt::format("场景名：{}\n\n{}\n{}\n\n完整源代码：\n```python\n{}\n```", sceneName, heading,
                       text::TrimSpace(body), code);
}

Result<std::string> ChatWithPrompt(provider::ChatClient& client, const prompts::PromptLoader& loader,
                                   std::stop_token stop, const provider::Settings& settings,
                                   std::string_view promptName, std::string userPrompt) {
    // The image list is always empty here, so this path never sends pictures, even when the
    // selection had them.
    provider::ChatRequest request{
        .settings = settings,
        .systemPrompt = std::string(text::TrimSpace(loader.Load(promptName))),
        .userPrompt = std::move(userPrompt),
        .images = {},
    };
    return client.Chat(std::move(stop), request);
}

Result<PictureReply> ChatWithPictures(provider::ChatClient& client, const prompts::PromptLoader& loader,
                                      std::stop_token stop, const provider::Settings& settings,
                                      std::string_view promptName, std::string userPrompt,
                                      std::vector<std::string> images) {
    // The free mode's model is the program's own: what the user typed for a preset does not apply.
    bool textOnly = settings.mode != "free" && presets::KnownTextOnly(presets::BuiltIn(), settings.url, settings.model);
    // When the preset marks the model as text-only, the pictures are dropped before the first
    // call, and picturesLeftOut reports it.
    provider::ChatRequest request{
        .settings = settings,
        .systemPrompt = std::string(text::TrimSpace(loader.Load(promptName))),
        .userPrompt = std::move(userPrompt),
        .images = textOnly ? std::vector<std::string>{} : std::move(images),
    };
    bool sentPictures = !request.images.empty();
    // The token is copied rather than moved because it is still read for the retry check and
    // passed on to the retry.
    auto reply = client.Chat(stop, request);
    if (reply)
        return PictureReply{std::move(*reply), textOnly};
    // A retry happens only if pictures went out, the service answered 400, and no stop was
    // requested. Any other failure is returned as it is.
    if (!sentPictures || openai::StatusOf(reply.error()) != 400 || stop.stop_requested())
        return Fail(reply.error());
    request.images.clear();
    // The second attempt carries the text alone, so its reply is always marked as answering
    // without pictures, and its failure is returned directly.
    return PictureReply{TRY(client.Chat(std::move(stop), request)), true};
}

Result<std::string> RequestPatch(provider::ChatClient& client, const prompts::PromptLoader& loader,
                                 std::stop_token stop, const provider::Settings& settings,
                                 std::string_view promptName, std::string userPrompt, std::string_view emptyMessage) {
    auto reply = TRY(ChatWithPrompt(client, loader, std::move(stop), settings, promptName, std::move(userPrompt)));
    auto patch = ExtractPatch(reply);
    // A reply whose patch is only white space fails with the caller's message instead of returning
    // an empty patch.
    if (isBlank(patch))
        return Fail(std::string(emptyMessage));
    return patch;
}

}  // namespace glyphwick::ai::prompting
