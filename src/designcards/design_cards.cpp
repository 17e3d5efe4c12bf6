/*
 * Keeps a scene's design cards on disk: one folder per card holding meta JSON, plan and SVG, plus
 * a versions file handled by the shared version history. Each public operation first takes a lease
 * on the scene and checks the card ID as a single path component, then works on files directly.
 * Writers take writes_ after the lease, read the current card, change it and write it back, so
 * creations and edits never interleave. List, Get and ListVersions take no mutex and create
 * nothing.
 */
#include "designcards/design_cards.h"

#include <algorithm>
#include <charconv>
#include <optional>

#include <fmt/format.h>

#include "core/fs.h"
#include "core/text.h"
#include "platform/atomicfile/atomic_file.h"

namespace glyphwick::designcards {

namespace {

namespace stdfs = std::filesystem;

// Used as a version's note when the caller's note is blank after trimming.
constexpr std::string_view kDefaultNote = "AI 优化设计卡版本";
constexpr auto kFilePerms = stdfs::perms(0644);

// Uses the version history's own millisecond stamp, so card times and version times share one
// scale.
std::int64_t millisOf(std::chrono::system_clock::time_point at) { return versionhistory::StampOf(at).millis; }

std::string trimmed(std::string_view s) { return std::string(text::TrimSpace(s)); }

// The card ID names a folder, so it must stay one component inside design_cards.
Status checkID(std::string_view id) {
    // "." or ".." would resolve to the cards folder itself or to the scene folder, so both are
    // refused with the separators.
    if (id.empty() || id == "." || id == ".." || id.find_first_of("/\\") != std::string_view::npos ||
        id.find('\0') != std::string_view::npos)
        return Fail(fmt::format("design card ID 无效: {}", text::Quote(id)));
    return {};
}

stdfs::path cardsRoot(const layout::SceneLease& scene) { return scene.dir / kCardsDir; }

Result<stdfs::path> cardDir(const layout::SceneLease& scene, std::string_view id) {
    // Every path built from a caller's ID passes through this check first.
    TRY(checkID(id));
    return cardsRoot(scene) / id;
}

Error metaFailure(std::string_view cause) { return Error(fmt::format("读取 design card meta 失败: {}", cause)); }
constexpr std::string_view kVersionsFailure = "读取 design card 版本失败";

// Copies the string and integer fields that are present; a field of the wrong type is an error.
Status readFields(const Json& doc, std::initializer_list<std::pair<const char*, std::string*>> texts,
                  std::initializer_list<std::pair<const char*, std::int64_t*>> numbers, Error (*failure)(std::string_view)) {
    // A missing or null key leaves the field as it was, so a meta without "order" reads as order
    // 0.
    for (auto [key, field] : texts) {
        auto it = doc.find(key);
        if (it == doc.end() || it->is_null())
            continue;
        if (!it->is_string())
            return Fail(failure(fmt::format("{} is not a string", key)));
        *field = it->get<std::string>();
    }
    for (auto [key, field] : numbers) {
        auto it = doc.find(key);
        if (it == doc.end() || it->is_null())
            continue;
        if (!it->is_number_integer())
            return Fail(failure(fmt::format("{} is not an integer", key)));
        *field = it->get<std::int64_t>();
    }
    return {};
}

// Meta, plan and SVG must all be readable, or the whole card fails. The meta's id comes from the
// file, not from the folder name.
Result<Card> readCard(const stdfs::path& dir) {
    auto metaText = TRY(fs::ReadFile(dir / kMetaFile));
    auto doc = json::Parse(metaText);
    if (!doc)
        return Fail(metaFailure(doc.error().Message()));
    if (!doc->is_object())
        return Fail(metaFailure("meta is not an object"));
    Card card;
    TRY(readFields(*doc, {{"id", &card.meta.id}, {"title", &card.meta.title}},
                   {{"createdAt", &card.meta.createdAt}, {"updatedAt", &card.meta.updatedAt}, {"order", &card.meta.order}},
                   metaFailure));
    card.plan = TRY(fs::ReadFile(dir / kPlanFile));
    card.svg = TRY(fs::ReadFile(dir / kSvgFile));
    return card;
}

// Plan and SVG first and the meta last, each replaced whole, so a half-written card never shows a torn
// file; the first failure ends the write.
Status writeCard(const stdfs::path& dir, const Card& card) {
    TRY(fs::CreateDirectories(dir));
    // Content is trimmed and then ends with exactly one newline.
    TRY(atomicfile::Write(dir / kPlanFile, trimmed(card.plan) + "\n", kFilePerms));
    TRY(atomicfile::Write(dir / kSvgFile, trimmed(card.svg) + "\n", kFilePerms));
    // The meta is written last, so for a new card any earlier failure leaves a folder without
    // meta, and listCards skips such a folder.
    return atomicfile::Write(dir / kMetaFile, json::Dump(ToJson(card.meta), true), kFilePerms);
}

// Lists the cards under root; unreadable folders are skipped so one broken card hides only itself.
Result<std::vector<Card>> listCards(const stdfs::path& root) {
    std::vector<Card> cards;
    // A scene with no cards folder yet lists as empty.
    if (!TRY(fs::Exists(root)))
        return cards;
    for (const auto& entry : TRY(fs::ListDir(root))) {
        std::error_code ec;
        // A failing type check counts as not a directory.
        if (!entry.is_directory(ec))
            continue;
        // A card that fails to read is dropped without an error.
        if (auto card = readCard(entry.path()))
            cards.push_back(std::move(*card));
    }
    // Sorts by order and breaks ties by ID: order 2 card-001 and order 1 card-003 list as card-003
    // then card-001.
    std::stable_sort(cards.begin(), cards.end(), [](const Card& a, const Card& b) {
        return a.meta.order != b.meta.order ? a.meta.order < b.meta.order : a.meta.id < b.meta.id;
    });
    return cards;
}

// The number of a folder named as this store names cards: "card-" and the number formatted with at
// least three digits, so card-1000 counts after card-999 while card-01 and card-0010 do not.
std::optional<std::uint64_t> cardNumber(std::string_view name) {
    constexpr std::string_view prefix = "card-";
    if (!name.starts_with(prefix))
        return std::nullopt;
    auto digits = name.substr(prefix.size());
    std::uint64_t n = 0;
    // Fails with no digits, with a sign, or with a value too large for 64 bits.
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    // Formatting the number again must give back the same digits: 7 gives 007, so card-007 counts
    // and card-7 does not.
    if (ec != std::errc() || end != digits.data() + digits.size() || fmt::format("{:03d}", n) != digits)
        return std::nullopt;
    return n;
}

// Takes the highest number among the numbered folders plus one, whether or not they hold a
// readable card. So card-002 and card-005 give card-006, gaps are not reused, and an empty root
// gives card-001.
Result<std::string> nextCardID(const stdfs::path& root) {
    std::uint64_t highest = 0;
    for (const auto& entry : TRY(fs::ListDir(root))) {
        std::error_code ec;
        if (!entry.is_directory(ec))
            continue;
        if (auto n = cardNumber(entry.path().filename().string()))
            highest = std::max(highest, *n);
    }
    return fmt::format("card-{:03d}", highest + 1);
}

}  // namespace

OrderedJson ToJson(const Meta& meta) {
    OrderedJson out;
    out["id"] = meta.id;
    out["createdAt"] = meta.createdAt;
    out["updatedAt"] = meta.updatedAt;
    out["title"] = meta.title;
    out["order"] = meta.order;
    return out;
}

OrderedJson ToJson(const Card& card) {
    OrderedJson out = ToJson(card.meta);
    out["plan"] = card.plan;
    out["svg"] = card.svg;
    return out;
}

// Builds a temporary History only for its field mapping, the same fields history_ uses.
OrderedJson ToJson(const Version& version) { return History(kVersionFields, kVersionsFailure).ToJson(version); }

Store::Store(layout::SceneDirs& scenes, Clock now)
    : scenes_(scenes), now_(std::move(now)), history_(kVersionFields, kVersionsFailure) {}

Result<std::vector<Card>> Store::List(std::string_view scene) {
    auto pinned = TRY(scenes_.LeaseScene(scene));
    return listCards(cardsRoot(pinned));
}

Result<Card> Store::Get(std::string_view scene, std::string_view id) {
    // The lease is a temporary that lives to the end of this full expression, so it is held
    // through the inner Get.
    return Get(TRY(scenes_.LeaseScene(scene)), id);
}

Result<Card> Store::Get(const layout::SceneLease& pinned, std::string_view id) {
    return readCard(TRY(cardDir(pinned, id)));
}

Result<Card> Store::Create(std::string_view scene, std::string_view title, std::string_view plan,
                           std::string_view svg) {
    return Create(TRY(scenes_.LeaseScene(scene)), title, plan, svg);
}

Result<Card> Store::Create(const layout::SceneLease& pinned, std::string_view title, std::string_view plan,
                           std::string_view svg) {
    const auto root = cardsRoot(pinned);
    // The mutex spans choosing the number and creating the folder, so two concurrent creations
    // cannot pick the same ID.
    std::lock_guard lock(writes_);
    TRY(fs::CreateDirectories(root));
    Card card;
    card.meta.id = TRY(nextCardID(root));
    // A failed listing is ignored and the card gets order 1; existing orders 1 and 4 give 5.
    auto cards = listCards(root);
    card.meta.order = cards && !cards->empty() ? std::ranges::max(*cards, {}, [](const Card& c) {
                                                     return c.meta.order;
                                                 }).meta.order + 1
                                               : 1;
    // A new card has the same creation and update times.
    card.meta.createdAt = card.meta.updatedAt = millisOf(now_());
    card.meta.title = trimmed(title);
    // A blank title falls back to the card's ID, for example card-006.
    if (card.meta.title.empty())
        card.meta.title = card.meta.id;
    card.plan = trimmed(plan);
    card.svg = trimmed(svg);

    // Made here rather than by writeCard, so that a folder that exists already is never taken over.
    const auto dir = root / card.meta.id;
    TRY(fs::CreateDirectory(dir));
    TRY(writeCard(dir, card));
    // A new card starts with an empty JSON array of versions.
    TRY(atomicfile::Write(dir / kVersionsFile, "[]\n", kFilePerms));
    return card;
}

Result<Card> Store::UpdatePlan(std::string_view scene, std::string_view id, std::string_view plan) {
    auto pinned = TRY(scenes_.LeaseScene(scene));
    // The ID is checked before the mutex is taken, so a bad ID never waits on other writers.
    const auto dir = TRY(cardDir(pinned, id));
    std::lock_guard lock(writes_);
    // Reading under the mutex applies the change to the latest saved card. A missing card fails
    // here and is never recreated.
    auto card = TRY(readCard(dir));
    card.plan = trimmed(plan);
    card.meta.updatedAt = millisOf(now_());
    TRY(writeCard(dir, card));
    return card;
}

Result<Card> Store::UpdateContent(std::string_view scene, std::string_view id, std::string_view title,
                                  std::string_view plan, std::string_view svg) {
    return UpdateContent(TRY(scenes_.LeaseScene(scene)), id, title, plan, svg);
}

Result<Card> Store::UpdateContent(const layout::SceneLease& pinned, std::string_view id, std::string_view title,
                                  std::string_view plan, std::string_view svg) {
    const auto dir = TRY(cardDir(pinned, id));
    std::lock_guard lock(writes_);
    auto card = TRY(readCard(dir));
    // The first non-empty of the new title, the stored title and the ID wins. A blank title keeps
    // the stored one, and a card whose stored title is also blank gets its ID.
    for (std::string_view candidate : {text::TrimSpace(title), text::TrimSpace(card.meta.title), std::string_view(card.meta.id)}) {
        if (!candidate.empty()) {
            card.meta.title = std::string(candidate);
            break;
        }
    }
    card.plan = trimmed(plan);
    card.svg = trimmed(svg);
    card.meta.updatedAt = millisOf(now_());
    TRY(writeCard(dir, card));
    return card;
}

Status Store::Delete(std::string_view scene, std::string_view id) {
    auto pinned = TRY(scenes_.LeaseScene(scene));
    const auto dir = TRY(cardDir(pinned, id));
    std::lock_guard lock(writes_);
    // Removes the card's whole folder, including its versions file.
    return fs::RemoveAll(dir);
}

Result<std::vector<Version>> Store::ListVersions(std::string_view scene, std::string_view id) {
    auto pinned = TRY(scenes_.LeaseScene(scene));
    // Read without the mutex; Relabel then sets each label from the version's position.
    auto versions = TRY(history_.Read(TRY(cardDir(pinned, id)) / kVersionsFile));
    History::Relabel(versions);
    return versions;
}

Result<Version> Store::CreateVersion(std::string_view scene, std::string_view id, std::string_view note,
                                     std::string_view plan, std::string_view svg) {
    return CreateVersion(TRY(scenes_.LeaseScene(scene)), id, note, plan, svg);
}

Result<Version> Store::CreateVersion(const layout::SceneLease& pinned, std::string_view id, std::string_view note,
                                     std::string_view plan, std::string_view svg) {
    const auto dir = TRY(cardDir(pinned, id));
    const auto path = dir / kVersionsFile;
    std::lock_guard lock(writes_);
    // A version never brings back a deleted card as a folder without meta.
    if (!TRY(fs::Exists(dir / kMetaFile)))
        return Fail(fmt::format("design card 不存在: {}", id));
    auto versions = TRY(history_.Read(path));
    // One stamp gives both the version ID and its createdAt, so they name the same instant.
    auto stamp = versionhistory::StampOf(now_());
    Version created{.id = std::move(stamp.id),
                    .label = {},
                    .note = trimmed(note),
                    .plan = trimmed(plan),
                    .svg = trimmed(svg),
                    .createdAt = stamp.millis};
    if (created.note.empty())
        created.note = std::string(kDefaultNote);
    // Add receives the list read under this same lock, so a concurrent CreateVersion cannot be
    // lost between the read and the write.
    return history_.Add(path, std::move(versions), std::move(created));
}

}  // namespace glyphwick::designcards
