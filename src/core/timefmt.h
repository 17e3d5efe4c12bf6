#pragma once
// Times written as text: RFC 3339 with whole seconds and the local zone offset.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace glyphwick::timefmt {

// "2026-12-16T09:30:00+08:00"; "Z" stands for a zero offset.
std::string RFC3339Local(std::chrono::system_clock::time_point t);
// The same moment in UTC: "2026-12-16T01:30:00Z".
std::string RFC3339UTC(std::chrono::system_clock::time_point t);
// "2026-12-16T09:30:00+08:00", "...Z", fractions of a second allowed, years 1900 to 2200; anything
// else is nullopt.
std::optional<std::chrono::system_clock::time_point> ParseRFC3339(std::string_view s);

}  // namespace glyphwick::timefmt
