#pragma once
// Building a card with the AI: generation from a note selection stores a new card, optimisation
// rewrites an existing card and records a version. The scene is pinned when the build starts: its
// workspace and folder are remembered, and the card is written there and nowhere else, even when the
// user switches workspaces meanwhile; a scene or workspace that was renamed or deleted during the AI
// call fails the build instead of being brought back. The workspace is not held during the AI call,
// which may take minutes. Stateless; thread-safe.

#include <functional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/result.h"
#include "ai/cards/card_ai.h"
#include "designcards/design_cards.h"
#include "layout/dirs.h"

namespace glyphwick::ai::cards {

inline constexpr std::string_view kGenerate = "generate";
inline constexpr std::string_view kOptimize = "optimize";

// A build as the page asks for one; kind picks which fields count.
struct Request {
    std::string kind{};
    std::string sceneName{};
    std::string cardId{};       // optimize
    std::string instruction{};  // optimize
    std::vector<SelectionItem> selection{};  // generate
    ProviderSettings settings{};
};

struct Built {
    designcards::Card card;
    std::string source;  // the provider mode of the request
    bool picturesLeftOut = false;  // only the selection's text reached the model
};

// The page's AIDesignCardResult: {"card", "source"}.
OrderedJson ToJson(const Built& built);

// Asked once the AI has answered, before anything is written; an error ends the build with nothing
// written.
using Commit = std::function<Status()>;

Error UnknownKind(std::string_view kind);

class CardBuilder {
public:
    // All must outlive the builder.
    CardBuilder(designcards::Store& cards, layout::SceneDirs& scenes, layout::WorkspaceDirs& workspaces, const CardAI& ai);

    Result<Built> Build(std::stop_token stop, const Request& request, const Commit& commit) const;

private:
    Result<Built> generate(std::stop_token stop, const Request& request, const Commit& commit) const;
    Result<Built> optimize(std::stop_token stop, const Request& request, const Commit& commit) const;

    designcards::Store& cards_;
    layout::SceneDirs& scenes_;
    layout::WorkspaceDirs& workspaces_;
    const CardAI& ai_;
};

}  // namespace glyphwick::ai::cards
