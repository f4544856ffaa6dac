// UTF-8 sequences: reading one, writing one, and cutting a text at a
// character boundary.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vesk {

// Length of the valid UTF-8 sequence at s[i] (1 for ASCII), its code point
// in cp; 0 when the bytes there start no valid sequence.
std::size_t utf8Length(std::string_view s, std::size_t i, char32_t& cp);

// The UTF-8 encoding of a code point, appended; cp must be below 0x110000.
void appendUtf8(std::string& out, char32_t cp);

// s itself when it has at most `limit` characters, else its first `keep`
// characters followed by "...". A character is a UTF-8 sequence, or a byte
// that starts none, so a cut never falls inside a character.
std::string shortened(std::string_view s, std::size_t limit, std::size_t keep);

}  // namespace vesk
