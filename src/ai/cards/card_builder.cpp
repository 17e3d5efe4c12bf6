/*
 * Carries a card build through three steps: pin the scene under a short lease, call the AI with no
 * lease held, then ask Commit and lease the pinned workspace again for the writes. Build picks
 * generate or optimize by the request kind. generate stores a new card; optimize reads the current
 * card while the first lease is held, then writes the new content and records a version carrying
 * the user's instruction. reacquire fails when the pinned workspace can no longer be leased by
 * name, or when a scene folder that existed at pin time is gone.
 */
#include "ai/cards/card_builder.h"

#include <fmt/format.h>

#include "core/fs.h"
#include "core/text.h"

namespace glyphwick::ai::cards {

namespace {

// Where a build started: the workspace by name and the scene by its folder there.
struct PinnedScene {
    std::string workspace;
    std::string folder;
    // Whether the scene folder was a directory at pin time. When false, reacquire does not require
    // the folder, so a scene without a folder can still take the card.
    bool existed = false;
};

Result<PinnedScene> pinOf(const layout::SceneLease& lease) {
    // A failure to check the folder ends the build before the AI is called.
    return PinnedScene{lease.workspace.Name(), lease.name, TRY(fs::IsDirectory(lease.dir))};
}

// Leases the pinned workspace again for the writes, whichever workspace is current now.
Result<layout::SceneLease> reacquire(layout::WorkspaceDirs& workspaces, const PinnedScene& pin) {
    // The workspace is looked up by its remembered name, so switching the current workspace during
    // the AI call does not redirect the writes.
    auto workspace = workspaces.Lease(pin.workspace);
    if (!workspace)
        return Fail(Error::Wrap(fmt::format("工作区 {} 已被改名或删除, 设计卡片没有保存", text::Quote(pin.workspace)),
                                workspace.error()));
    auto dir = workspace->Dir() / pin.folder;
    // Only a folder that existed at pin time must still exist; one that never existed is not
    // checked.
    if (pin.existed && !TRY(fs::IsDirectory(dir)))
        return Fail(fmt::format("场景 {} 已被改名或删除, 设计卡片没有保存", text::Quote(pin.folder)));
    // The new lease owns the workspace lease and points at the scene folder inside it.
    return layout::SceneLease{std::move(*workspace), pin.folder, std::move(dir)};
}

}  // namespace

OrderedJson ToJson(const Built& built) {
    OrderedJson out;
    out["card"] = ToJson(built.card);
    out["source"] = built.source;
    return out;
}

Error UnknownKind(std::string_view kind) { return Error(fmt::format("未知的设计卡片会话类型: {}", kind)); }

CardBuilder::CardBuilder(designcards::Store& cards, layout::SceneDirs& scenes, layout::WorkspaceDirs& workspaces, const CardAI& ai)
    : cards_(cards), scenes_(scenes), workspaces_(workspaces), ai_(ai) {}

Result<Built> CardBuilder::Build(std::stop_token stop, const Request& request, const Commit& commit) const {
    // Kinds are compared exactly; any other value, the empty one included, fails with UnknownKind
    // and nothing is leased.
    if (request.kind == kGenerate)
        return generate(std::move(stop), request, commit);
    if (request.kind == kOptimize)
        return optimize(std::move(stop), request, commit);
    return Fail(UnknownKind(request.kind));
}

Result<Built> CardBuilder::generate(std::stop_token stop, const Request& request, const Commit& commit) const {
    // The lease returned by LeaseScene is a temporary that ends with this statement, so no lease
    // is held during the AI call.
    auto pin = TRY(pinOf(TRY(scenes_.LeaseScene(request.sceneName))));
    auto draft = TRY(ai_.Generate(std::move(stop), {request.sceneName, request.selection, request.settings}));
    // An error from Commit returns here, before the workspace is leased again and before anything
    // is written.
    TRY(commit());
    auto scene = TRY(reacquire(workspaces_, pin));
    // An empty title is passed on to the store as it is.
    return Built{TRY(cards_.Create(scene, draft.title, draft.plan, draft.svg)), draft.source, draft.picturesLeftOut};
}

Result<Built> CardBuilder::optimize(std::stop_token stop, const Request& request, const Commit& commit) const {
    PinnedScene pin;
    designcards::Card current;
    {
        auto scene = TRY(scenes_.LeaseScene(request.sceneName));
        pin = TRY(pinOf(scene));
        current = TRY(cards_.Get(scene, request.cardId));
    }
    auto draft = TRY(ai_.Optimize(std::move(stop), {.sceneName = request.sceneName,
                                                    .cardId = request.cardId,
                                                    .currentPlan = current.plan,
                                                    .currentSvg = current.svg,
                                                    .instruction = request.instruction,
                                                    .settings = request.settings}));
    TRY(commit());
    auto scene = TRY(reacquire(workspaces_, pin));
    auto updated = TRY(cards_.UpdateContent(scene, request.cardId, draft.title, draft.plan, draft.svg));
    // The version is built from the content as UpdateContent stored it, with the instruction that
    // produced it.
    TRY(cards_.CreateVersion(scene, request.cardId, request.instruction, updated.plan, updated.svg));
    // picturesLeftOut keeps its default of false, as optimisation sends no pictures.
    return Built{std::move(updated), draft.source};
}

}  // namespace glyphwick::ai::cards
