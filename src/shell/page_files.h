#pragma once
// The table of embedded page files, filled by the generated page_index.cpp (internal to shell).

#include <cstddef>

namespace glyphwick::shell::detail {

struct PageFile {
    const char* path;  // URL path, "/index.html"
    const char* begin;
    const char* end;
};

extern const PageFile kPageFiles[];
extern const std::size_t kPageFileCount;

}  // namespace glyphwick::shell::detail
