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
