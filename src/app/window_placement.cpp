/*
 * Reads and writes the main window's rectangle and maximised flag as a small JSON object. Loading
 * returns nothing for anything it cannot accept: a missing or oversized file, bad JSON, or a
 * coordinate that is absent or out of range. Saving writes all five keys through an atomic
 * replacement that only the owner can read and write.
 */
#include "app/window_placement.h"

#include <fstream>
#include <sstream>

#include "core/json.h"
#include "platform/atomicfile/atomic_file.h"

namespace glyphwick::app {

namespace {
// A file larger than this is refused before it is read.
constexpr std::uintmax_t kMaxFileBytes = 4096;
// Bounds are inclusive: x and y may range from -65536 to 65536, width and height from 1 to 65536.
constexpr int kMaxLength = 1 << 16;
}  // namespace

std::optional<WindowPlacement> LoadWindowPlacement(const std::filesystem::path& file) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(file, ec);
    if (ec || size > kMaxFileBytes)
        return std::nullopt;
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    auto parsed = json::Parse(text.str());
    if (!parsed || !parsed->is_object())
        return std::nullopt;
    const Json& j = *parsed;
    auto number = [&](const char* key, int low, int high) -> std::optional<int> {
        auto it = j.find(key);
        if (it == j.end() || !it->is_number_integer())
            return std::nullopt;
        auto v = it->get<std::int64_t>();
        // The range is checked on the 64-bit value before narrowing, so 5000000000 is refused
        // rather than wrapped into an int.
        return v < low || v > high ? std::nullopt : std::optional<int>(static_cast<int>(v));
    };
    auto x = number("x", -kMaxLength, kMaxLength), y = number("y", -kMaxLength, kMaxLength);
    auto w = number("width", 1, kMaxLength), h = number("height", 1, kMaxLength);
    if (!x || !y || !w || !h)
        return std::nullopt;
    auto maximised = j.find("maximised");
    // A missing or non-boolean "maximised" reads as false instead of rejecting the file.
    return WindowPlacement{{*x, *y, *w, *h}, maximised != j.end() && maximised->is_boolean() && maximised->get<bool>()};
}

Status SaveWindowPlacement(const std::filesystem::path& file, const WindowPlacement& placement) {
    Json j = {{"x", placement.rect.x},
              {"y", placement.rect.y},
              {"width", placement.rect.width},
              {"height", placement.rect.height},
              {"maximised", placement.maximised}};
    return atomicfile::Write(file, json::Dump(j), std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

}  // namespace glyphwick::app
