#pragma once
// A version history kept beside what it versions: a JSON list in one file, at most kMaxVersions,
// oldest first, each labelled "版本NN" by its position. Code versions and design-card versions keep
// theirs this way; a record type takes part through one list of its fields, which both reads and
// writes the file (and so the file's field order).
//
// Stateless: the caller serialises its read-modify-writes (History holds no lock). A write replaces the
// file whole, so a failed write leaves the previous history readable.

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.h"
#include "core/result.h"

namespace glyphwick::versionhistory {

inline constexpr std::size_t kMaxVersions = 50;

// A record's fields as the file names them: its texts, then its whole numbers. Every record has the
// texts "id", "label", "note" and the number "createdAt".
template <typename R, std::size_t Texts, std::size_t Numbers>
struct Fields {
    std::array<std::pair<std::string_view, std::string R::*>, Texts> texts;
    std::array<std::pair<std::string_view, std::int64_t R::*>, Numbers> numbers;
};

// The untyped parts, shared by every record type.
namespace detail {
// The file's list (empty when there is no file, or it is blank or null); a failure reads
// "<failure>: <cause>".
Result<std::vector<Json>> ReadList(const std::filesystem::path& path, std::string_view failure);
Error FieldError(std::string_view failure, std::size_t index, std::string_view key, std::string_view want);
Error NotAnObject(std::string_view failure, std::size_t index);
Status WriteList(const std::filesystem::path& path, const OrderedJson& list);
std::string Label(std::size_t position);
}  // namespace detail

// The creation time of a new version: its id (nanoseconds, decimal) and createdAt (milliseconds).
struct Stamp {
    std::string id;
    std::int64_t millis = 0;
};
Stamp StampOf(std::chrono::system_clock::time_point at);

template <typename R, std::size_t T, std::size_t N>
class History {
public:
    // failure heads every read error ("读取 … 失败").
    History(Fields<R, T, N> fields, std::string_view failure) : fields_(fields), failure_(failure) {}

    OrderedJson ToJson(const R& record) const {
        OrderedJson out;
        for (auto [key, member] : fields_.texts)
            out[std::string(key)] = record.*member;
        for (auto [key, member] : fields_.numbers)
            out[std::string(key)] = record.*member;
        return out;
    }

    // As stored, oldest first (a stable sort by createdAt).
    Result<std::vector<R>> Read(const std::filesystem::path& path) const {
        auto list = TRY(detail::ReadList(path, failure_));
        std::vector<R> versions;
        versions.reserve(list.size());
        for (std::size_t i = 0; i < list.size(); ++i)
            versions.push_back(TRY(fromJson(list[i], i)));
        sortByCreation(versions);
        return versions;
    }

    // Relabels by position, then replaces the file.
    Status Write(const std::filesystem::path& path, std::vector<R>& versions) const {
        Relabel(versions);
        OrderedJson list = OrderedJson::array();
        for (const auto& v : versions)
            list.push_back(ToJson(v));
        return detail::WriteList(path, list);
    }

    // Adds a version (the oldest go beyond kMaxVersions), writes the file and returns the version as
    // stored: with its label, in its place by creation time (a clock set back may put it before others).
    Result<R> Add(const std::filesystem::path& path, std::vector<R> versions, R created) const {
        versions.push_back(created);
        if (versions.size() > kMaxVersions)
            versions.erase(versions.begin(), versions.end() - kMaxVersions);
        TRY(Write(path, versions));
        auto it = std::find_if(versions.rbegin(), versions.rend(), [&](const R& v) { return sameButLabel(v, created); });
        return *it;
    }

    // Sorts by creation and labels by position.
    static void Relabel(std::vector<R>& versions) {
        sortByCreation(versions);
        for (std::size_t i = 0; i < versions.size(); ++i)
            versions[i].label = detail::Label(i + 1);
    }

    // Drops every version with this id, writes the file and returns the rest.
    Result<std::vector<R>> Remove(const std::filesystem::path& path, std::vector<R> versions, std::string_view id) const {
        std::erase_if(versions, [&](const R& v) { return v.id == id; });
        TRY(Write(path, versions));
        return versions;
    }

private:
    Result<R> fromJson(const Json& item, std::size_t index) const {
        if (!item.is_object())
            return Fail(detail::NotAnObject(failure_, index));
        R v{};
        for (auto [key, member] : fields_.texts) {
            auto it = item.find(key);
            if (it == item.end() || it->is_null())
                continue;
            if (!it->is_string())
                return Fail(detail::FieldError(failure_, index, key, "a string"));
            v.*member = it->template get<std::string>();
        }
        for (auto [key, member] : fields_.numbers) {
            auto it = item.find(key);
            if (it == item.end() || it->is_null())
                continue;
            if (!it->is_number_integer())
                return Fail(detail::FieldError(failure_, index, key, "an integer"));
            v.*member = it->template get<std::int64_t>();
        }
        return v;
    }

    static void sortByCreation(std::vector<R>& versions) {
        std::stable_sort(versions.begin(), versions.end(), [](const R& a, const R& b) { return a.createdAt < b.createdAt; });
    }

    bool sameButLabel(const R& a, const R& b) const {
        for (auto [key, member] : fields_.texts)
            if (key != "label" && a.*member != b.*member)
                return false;
        for (auto [key, member] : fields_.numbers)
            if (a.*member != b.*member)
                return false;
        return true;
    }

    Fields<R, T, N> fields_;
    std::string_view failure_;
};

}  // namespace glyphwick::versionhistory
