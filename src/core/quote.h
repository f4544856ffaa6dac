// The quoted rendering of a text in error messages: what a reader sees of a
// value that may hold any bytes.
#pragma once

#include <string>
#include <string_view>

namespace vesk {

// A double-quoted rendering with backslash escapes for quotes, backslashes
// and every character isPrintable refuses (\n, \t..., \xNN below U+0080,
// \uNNNN, \UNNNNNNNN); invalid UTF-8 bytes as \xNN.
std::string quote(std::string_view s);

}  // namespace vesk
