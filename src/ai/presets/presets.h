#pragma once
// The OpenAI-compatible services the provider dialog offers as presets: a server on this computer or a
// hosted service, each a way of filling the custom settings (URL and model). The list is data
// (presets.json beside this header), compiled in and read once. Thread-safe: the list never changes.

#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/result.h"

namespace glyphwick::ai::presets {

struct Preset {
    std::string id;
    std::string name;
    std::string url;    // the base URL, as the custom settings hold it
    std::string model;  // the default model, which the user may change
    bool vision = false;  // the default model reads pictures
    std::string keyURL;   // where to get a key; empty for a server on this computer
    bool local = false;   // the URL names this computer by a numeric loopback address: no key is needed
};

// The compiled-in list; empty (and the reason written to standard error once) if it cannot be read,
// which its own test rules out.
const std::vector<Preset>& BuiltIn();

// A list in the file's format: {"presets":[{"id","name","url","model","vision","keyUrl"}]}. Every
// field but keyUrl is required; an id must be unique; a URL must be http(s), and plain http only to
// this computer.
Result<std::vector<Preset>> Parse(std::string_view json);

// {"id","name","url","model","vision","keyUrl","local"} for the page.
OrderedJson ToJson(const Preset& preset);

// True when a preset with this base URL (trailing slashes aside) names this model as its default and
// says it cannot read pictures. Any other model may read them.
bool KnownTextOnly(const std::vector<Preset>& presets, std::string_view url, std::string_view model);

}  // namespace glyphwick::ai::presets
