#pragma once
// What the code AI services share: the user's note selection, the user messages they build, the
// chat call with a system prompt, and cutting the useful part out of a reply. Stateless and
// thread-safe.

#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "ai/prompts/prompt_repository.h"
#include "ai/provider/chat_client.h"
#include "core/result.h"

namespace glyphwick::ai::prompting {

// One selected piece of a note; kinds other than "text" and "image" are ignored everywhere.
struct SelectionItem {
    std::string kind{};
    std::string text{};
    std::string name{};
    std::string alt{};
    std::string dataUrl{};
    std::string relativePath{};
};

// The generation request's user message: the scene, the numbered texts, the numbered images.
std::string BuildUserPrompt(std::string_view sceneName, const std::vector<SelectionItem>& items);

// The lines that list a selection: for texts and for images (when there are any) an empty line, the
// heading, then one numbered line per item; blank texts are left out.
std::vector<std::string> SelectionLines(const std::vector<SelectionItem>& items, std::string_view textHeading,
                                        std::string_view imageHeading);

// Trimmed data URLs of the image items that carry one, in selection order.
std::vector<std::string> ExtractImageDataURLs(const std::vector<SelectionItem>& items);

// The text inside the first fenced block; a text without a fence is returned whole (trimmed).
std::string StripFence(std::string_view text);

// The patch part of a reply: the first fenced block, unless that would lose patch blocks written
// outside it. Then the whole reply is kept, so that the patch parser refuses it instead of applying
// part of the answer.
std::string ExtractPatch(std::string_view reply);

// The user message of repair and optimisation: scene, a headed section, then the full code fenced.
std::string BuildPatchUserPrompt(std::string_view sceneName, std::string_view heading, std::string_view body,
                                 std::string_view code);

// One chat call with the named system prompt (trimmed) of the loader.
Result<std::string> ChatWithPrompt(provider::ChatClient& client, const prompts::PromptLoader& loader,
                                   std::stop_token stop, const provider::Settings& settings,
                                   std::string_view promptName, std::string userPrompt);

// What the session tells the user when the pictures of a selection were not sent.
inline constexpr std::string_view kMsgPicturesLeftOut = "所选模型不能读取图片，这次只发送了笔记中的文字，图片没有交给 AI。";

struct PictureReply {
    std::string text;
    bool picturesLeftOut = false;  // the reply answers the text alone
};

// ChatWithPrompt with pictures. A model that cannot read them gets the request with the text alone:
// at once when a preset says so of its model, else once more after the service refused the request
// with status 400 (what such models answer to an image part).
Result<PictureReply> ChatWithPictures(provider::ChatClient& client, const prompts::PromptLoader& loader,
                                      std::stop_token stop, const provider::Settings& settings,
                                      std::string_view promptName, std::string userPrompt,
                                      std::vector<std::string> images);

// A chat call whose reply must hold a patch; a blank patch fails with emptyMessage.
Result<std::string> RequestPatch(provider::ChatClient& client, const prompts::PromptLoader& loader,
                                 std::stop_token stop, const provider::Settings& settings,
                                 std::string_view promptName, std::string userPrompt, std::string_view emptyMessage);

}  // namespace glyphwick::ai::prompting
