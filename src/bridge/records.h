#pragma once
// Records that travel to the page and are shared by several areas of bound methods.

#include <string_view>

#include "core/json.h"

namespace glyphwick::bridge {

// The payload of simple events: "filename" and "message", each left out when empty.
OrderedJson EventPayload(std::string_view filename, std::string_view message);

}  // namespace glyphwick::bridge
