/*
 * Reads the provider preset list from JSON and answers questions about it. Parse checks each entry
 * in turn and fails the whole list on the first bad field, duplicate id or unacceptable URL.
 * BuiltIn parses the embedded list once and keeps the result for the life of the program. ToJson
 * shapes a preset for the page, and KnownTextOnly matches a URL and model against presets that
 * cannot read pictures.
 */
#include "ai/presets/presets.h"

#include <algorithm>
#include <iostream>

#include <fmt/format.h>

#include "ai/openai/client.h"
#include "core/text.h"

namespace glyphwick::ai::presets {

std::string_view EmbeddedList();  // generated from presets.json (glyphwick_embed_text)

namespace {

// Entry numbers in messages are 1-based. An optional field that is missing or null reads as empty,
// a non-string value always fails, and the value is trimmed before a required field is checked for
// emptiness.
Result<std::string> textField(const Json& entry, const char* key, std::size_t index, bool required) {
    auto it = entry.find(key);
    if (it == entry.end() || it->is_null()) {
        if (required)
            return Fail(fmt::format("AI 服务商预设第 {} 项缺少 \"{}\"", index + 1, key));
        return std::string();
    }
    if (!it->is_string())
        return Fail(fmt::format("AI 服务商预设第 {} 项的 \"{}\" 不是文字", index + 1, key));
    std::string value(text::TrimSpace(it->get_ref<const std::string&>()));
    if (required && value.empty())
        return Fail(fmt::format("AI 服务商预设第 {} 项的 \"{}\" 为空", index + 1, key));
    return value;
}

// Returns a view into the argument, so the argument must outlive the result.
std::string_view withoutTrailingSlashes(std::string_view url) {
    url = text::TrimSpace(url);
    while (url.ends_with('/'))
        url.remove_suffix(1);
    return url;
}

}  // namespace

Result<std::vector<Preset>> Parse(std::string_view jsonText) {
    // Bounded to a nesting depth of 8.
    Json document = TRY(json::ParseBounded(jsonText, 8));
    if (!document.is_object() || !document.contains("presets") || !document["presets"].is_array())
        return Fail("AI 服务商预设应为 {\"presets\": [...]}");
    std::vector<Preset> list;
    const auto& entries = document["presets"];
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const Json& entry = entries[i];
        if (!entry.is_object())
            return Fail(fmt::format("AI 服务商预设第 {} 项不是对象", i + 1));
        // vision is checked before the text fields, so an entry missing both reports vision first.
        auto vision = entry.find("vision");
        if (vision == entry.end() || !vision->is_boolean())
            return Fail(fmt::format("AI 服务商预设第 {} 项的 \"vision\" 应为 true 或 false", i + 1));
        // Each field apart: an early return from inside an aggregate initialiser would leak the fields
        // already made.
        Preset preset;
        preset.id = TRY(textField(entry, "id", i, true));
        preset.name = TRY(textField(entry, "name", i, true));
        preset.url = TRY(textField(entry, "url", i, true));
        preset.model = TRY(textField(entry, "model", i, true));
        preset.vision = vision->get<bool>();
        preset.keyURL = TRY(textField(entry, "keyUrl", i, false));
        // Compared against the entries already accepted; the second use of an id fails the whole
        // list.
        if (std::ranges::any_of(list, [&](const Preset& p) { return p.id == preset.id; }))
            return Fail(fmt::format("AI 服务商预设的 id \"{}\" 重复", preset.id));
        std::string lower = text::ToLowerAscii(preset.url);
        // The scheme check ignores case. Plain http is accepted only when IsLoopbackURL accepts
        // the URL.
        bool https = lower.starts_with("https://"), http = lower.starts_with("http://");
        preset.local = openai::IsLoopbackURL(preset.url, false);
        if (!(https || (http && preset.local)))
            return Fail(fmt::format("AI 服务商预设 \"{}\" 的地址应以 https:// 开头（本机服务可用 http://127.0.0.1）",
                                    preset.id));
        list.push_back(std::move(preset));
    }
    return list;
}

const std::vector<Preset>& BuiltIn() {
    // Parsed once on first call. On failure the message is written once and the empty list is kept
    // from then on.
    static const std::vector<Preset> list = [] {
        auto parsed = Parse(EmbeddedList());
        if (parsed)
            return std::move(*parsed);
        std::cerr << "glyphwick: " << parsed.error().Message() << "\n";
        return std::vector<Preset>{};
    }();
    return list;
}

OrderedJson ToJson(const Preset& preset) {
    return OrderedJson{{"id", preset.id},         {"name", preset.name},     {"url", preset.url},
                       {"model", preset.model},   {"vision", preset.vision}, {"keyUrl", preset.keyURL},
                       {"local", preset.local}};
}

bool KnownTextOnly(const std::vector<Preset>& presets, std::string_view url, std::string_view model) {
    std::string_view base = withoutTrailingSlashes(url);
    std::string_view name = text::TrimSpace(model);
    return std::ranges::any_of(presets, [&](const Preset& p) {
        return !p.vision && withoutTrailingSlashes(p.url) == base && p.model == name;
    });
}

}  // namespace glyphwick::ai::presets
