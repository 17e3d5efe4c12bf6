#pragma once
// Standard base64 with padding ("+" and "/"), as data URLs carry it.

#include <cstddef>
#include <string>
#include <string_view>

#include "core/result.h"

namespace glyphwick::base64 {

// Length of the encoding of n bytes.
std::size_t EncodedLength(std::size_t n);
// Appends the encoding of data to out, growing out only once.
void AppendEncoded(std::string& out, std::string_view data);
std::string Encode(std::string_view data);

// Decodes, skipping line breaks. A fault is reported as "illegal base64 data at input byte N", with
// N the offset in the input of the first byte that cannot be accepted.
Result<std::string> Decode(std::string_view text);

}  // namespace glyphwick::base64
