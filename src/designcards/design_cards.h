#pragma once
// Design cards of a scene: one folder per card under design_cards/ in the scene directory, each with
// its meta, plan, SVG preview and at most 50 versions from AI optimisation. The disk is the only state.
//
// Thread-safe: each operation holds a lease of the scene's workspace for its whole length, and every
// read-modify-write (creating a card or a version, editing, deleting) is serialised, so two writers
// never pick the same card number or lose each other's version. Reading creates nothing. A caller that
// has pinned the scene itself uses the overloads that take its lease (one thread, one lease).

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/result.h"
#include "layout/dirs.h"
#include "versionhistory/version_history.h"

namespace glyphwick::designcards {

inline constexpr std::string_view kCardsDir = "design_cards";
inline constexpr std::string_view kMetaFile = "meta.json";
inline constexpr std::string_view kPlanFile = "plan.py";
inline constexpr std::string_view kSvgFile = "preview.svg";
inline constexpr std::string_view kVersionsFile = ".ai-design-versions.json";
inline constexpr std::size_t kMaxVersions = versionhistory::kMaxVersions;

struct Meta {
    std::string id;
    std::int64_t createdAt{};  // milliseconds since 1970
    std::int64_t updatedAt{};
    std::string title;
    std::int64_t order{};  // position among the scene's cards, ascending

    bool operator==(const Meta&) const = default;
};

struct Card {
    Meta meta;
    std::string plan;
    std::string svg;

    bool operator==(const Card&) const = default;
};

struct Version {
    std::string id;            // creation time in nanoseconds since 1970, decimal
    std::string label;         // "版本%02d" by position, oldest first
    std::string note;
    std::string plan;
    std::string svg;
    std::int64_t createdAt{};  // milliseconds since 1970

    bool operator==(const Version&) const = default;
};

OrderedJson ToJson(const Meta& meta);
OrderedJson ToJson(const Card& card);  // the page's DesignCard
OrderedJson ToJson(const Version& version);

// The file's fields of a version, in the file's order.
inline constexpr versionhistory::Fields<Version, 5, 1> kVersionFields{
    .texts = {{{"id", &Version::id},
               {"label", &Version::label},
               {"note", &Version::note},
               {"plan", &Version::plan},
               {"svg", &Version::svg}}},
    .numbers = {{{"createdAt", &Version::createdAt}}}};
using History = versionhistory::History<Version, 5, 1>;

class Store {
public:
    using Clock = std::function<std::chrono::system_clock::time_point()>;

    explicit Store(layout::SceneDirs& scenes, Clock now = std::chrono::system_clock::now);

    // By order, ties by ID; a folder without a readable card is left out.
    Result<std::vector<Card>> List(std::string_view scene);
    Result<Card> Get(std::string_view scene, std::string_view id);
    Result<Card> Get(const layout::SceneLease& scene, std::string_view id);
    Result<Card> Create(std::string_view scene, std::string_view title, std::string_view plan, std::string_view svg);
    Result<Card> Create(const layout::SceneLease& scene, std::string_view title, std::string_view plan,
                        std::string_view svg);
    Result<Card> UpdatePlan(std::string_view scene, std::string_view id, std::string_view plan);
    Result<Card> UpdateContent(std::string_view scene, std::string_view id, std::string_view title,
                               std::string_view plan, std::string_view svg);
    Result<Card> UpdateContent(const layout::SceneLease& scene, std::string_view id, std::string_view title,
                               std::string_view plan, std::string_view svg);
    // A card that does not exist counts as deleted.
    Status Delete(std::string_view scene, std::string_view id);
    // Oldest first, labelled by position.
    Result<std::vector<Version>> ListVersions(std::string_view scene, std::string_view id);
    Result<Version> CreateVersion(std::string_view scene, std::string_view id, std::string_view note,
                                  std::string_view plan, std::string_view svg);
    Result<Version> CreateVersion(const layout::SceneLease& scene, std::string_view id, std::string_view note,
                                  std::string_view plan, std::string_view svg);

private:
    layout::SceneDirs& scenes_;
    Clock now_;
    History history_;
    std::mutex writes_;  // taken after a scene's lease, never before one
};

}  // namespace glyphwick::designcards
