/*
 * Substitutes runtime version placeholders in prompt text and copies everything else unchanged.
 */
#include "ai/prompts/runtime_versions.h"

#include <algorithm>

namespace glyphwick::ai::prompts {

std::string RenderRuntimeVersions(std::string_view text, std::span<const RuntimeComponent> versions) {
    constexpr std::string_view open = "{{runtime.";
    constexpr std::string_view close = "}}";
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        auto start = text.find(open);
        // A missing opening or closing marker ends the scan, and the rest of the text is copied
        // verbatim.
        auto end = start == std::string_view::npos ? start : text.find(close, start + open.size());
        if (end == std::string_view::npos) {
            out.append(text);
            break;
        }
        const auto name = text.substr(start + open.size(), end - start - open.size());
        auto known = std::ranges::find(versions, name, &RuntimeComponent::name);
        out.append(text.substr(0, start));
        if (known != versions.end())
            out.append(known->version);
        else
            out.append(text.substr(start, end + close.size() - start));
        text.remove_prefix(end + close.size());
    }
    return out;
}

}  // namespace glyphwick::ai::prompts
