# glyphwick_incbin_asm(<out-var> <section> <symbol> <file>): a C++ __asm__ statement that places the
# bytes of <file> in <section> between <symbol> and <symbol>_end, followed by one NUL byte. The
# assembler reads the file itself, so large files cost nothing at compile time.
function(glyphwick_incbin_asm out section symbol file)
  # The path sits in an assembler string inside a C++ string literal: escape it for both.
  string(REPLACE "\\" "\\\\" quoted "${file}")
  string(REPLACE "\"" "\\\"" quoted "${quoted}")
  string(REPLACE "\\" "\\\\" quoted "${quoted}")
  string(REPLACE "\"" "\\\"" quoted "${quoted}")
  string(CONCAT statement
    "__asm__(\".section ${section},\\\"a\\\"\\n.balign 16\\n"
    ".global ${symbol}\\n${symbol}:\\n.incbin \\\"${quoted}\\\"\\n"
    ".global ${symbol}_end\\n${symbol}_end:\\n.byte 0\\n.previous\\n\");\n")
  set(${out} "${statement}" PARENT_SCOPE)
endfunction()

# glyphwick_embed_text(<target> <file> <namespace> <function>): compiles <file> into <target> as it is,
# readable as `std::string_view <namespace>::<function>()`. The file's hash goes into the generated
# source, so a compiler cache sees an edited file as a changed source.
function(glyphwick_embed_text target file namespace function)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${file})
  file(SHA256 ${file} hash)
  string(MAKE_C_IDENTIFIER "glyphwick_${target}_${function}" symbol)
  glyphwick_incbin_asm(asm .rodata.${symbol} ${symbol} ${file})
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${function}_embedded.cpp)
  file(CONFIGURE OUTPUT ${out} @ONLY CONTENT [[
// Generated from @file@ (sha256 @hash@); do not edit.
#include <cstddef>
#include <string_view>

@asm@
extern "C" {
extern const char @symbol@[];
extern const char @symbol@_end[];
}

namespace @namespace@ {

std::string_view @function@() {
    return {@symbol@, static_cast<std::size_t>(@symbol@_end - @symbol@)};
}

}  // namespace @namespace@
]])
  target_sources(${target} PRIVATE ${out})
endfunction()
