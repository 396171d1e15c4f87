# Build step (cmake -P): writes a text file as a C++ source defining one byte array and its size, so the
# program carries the file in its read-only data. Usage:
#   cmake -DINPUT=file -DOUTPUT=out.cpp -DSYMBOL=name -P embed_text.cmake
# Defines `extern const unsigned char vorn::SYMBOL[]` (NUL-terminated) and `extern const std::size_t vorn::SYMBOL_size`.
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" hex_len)
math(EXPR size "${hex_len} / 2")
# 24 bytes a line keeps the generated file readable and diffable.
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "((0x[0-9a-f][0-9a-f],){24})" "\\1\n" bytes "${bytes}")
set(text "// Generated from ${INPUT}. Do not edit.\n#include <cstddef>\n\nnamespace vorn {\n"
         "extern const unsigned char ${SYMBOL}[] = {\n${bytes}0x00};\n"
         "extern const std::size_t ${SYMBOL}_size = ${size};\n}  // namespace vorn\n")
file(WRITE "${OUTPUT}" "${text}")
