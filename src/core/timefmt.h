#pragma once
// Times written as text: RFC 3339 with whole seconds and the local zone offset.

#include <chrono>
#include <string>

namespace glyphwick::timefmt {

// "2026-12-16T09:30:00+08:00"; "Z" stands for a zero offset.
std::string RFC3339Local(std::chrono::system_clock::time_point t);

}  // namespace glyphwick::timefmt
