// Small text helpers shared by the parsers and the console lines.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace vesk {

// The system's description of an errno value, starting with a lower-case
// letter ("no such file or directory", "permission denied").
std::string errnoText(int err);

// "<op> <path>: <description>", the form of open and read errors.
std::string pathError(std::string_view op, std::string_view path, int err);

// A double-quoted rendering with backslash escapes for quotes, backslashes
// and every character isPrintable refuses (\n, \t..., \xNN below U+0080,
// \uNNNN, \UNNNNNNNN); invalid UTF-8 bytes as \xNN.
std::string quote(std::string_view s);

// Length of the valid UTF-8 sequence at s[i] (1 for ASCII), its code point
// in cp; 0 when the bytes there start no valid sequence.
std::size_t utf8Length(std::string_view s, std::size_t i, char32_t& cp);

// s itself when it has at most `limit` characters, else its first `keep`
// characters followed by "...". A character is a UTF-8 sequence, or a byte
// that starts none, so a cut never falls inside a character.
std::string shortened(std::string_view s, std::size_t limit, std::size_t keep);

// Fields separated by runs of ASCII white space.
std::vector<std::string_view> splitFields(std::string_view s);

// Pieces between every occurrence of sep (empty pieces kept).
std::vector<std::string_view> splitAll(std::string_view s, std::string_view sep);

std::string_view trimSpace(std::string_view s);
std::string toLower(std::string_view s);
bool contains(std::string_view hay, std::string_view needle);

// The number parsers. Their errors read "<fn>: parsing \"<text>\": invalid
// syntax|value out of range", <fn> being "strconv.ParseUint",
// "strconv.ParseInt" or "strconv.ParseFloat": compatibility texts, kept on
// purpose. A snapshot error reaches the dashboard unchanged, and peers
// match these words; do not rename them.

// Unsigned decimal, digits only, at most 2^64-1.
Result<std::uint64_t> parseU64(std::string_view s);

// Signed decimal with optional sign, 64 bits.
Result<std::int64_t> parseI64(std::string_view s);

// Decimal floating number (digits, optional fraction and exponent, sign,
// "inf"/"nan" forms), as strtod reads them but the whole text must match.
Result<double> parseDouble(std::string_view s);

// The magnitude a 32-bit signed integer of that sign can hold: 2^31 for a
// negative one, 2^31 - 1 otherwise. The integers of the options, the
// configuration file and the query parameters are 32 bits wide.
constexpr std::uint64_t int32MagnitudeLimit(bool negative) {
    return negative ? std::uint64_t(INT32_MAX) + 1 : std::uint64_t(INT32_MAX);
}

// The value of a hexadecimal digit (either case), or -1.
int hexDigitValue(char c);

// v as `digits` lower-case hexadecimal digits, appended.
void appendHex(std::string& out, unsigned v, int digits);

// The UTF-8 encoding of a code point, appended; cp must be below 0x110000.
void appendUtf8(std::string& out, char32_t cp);

// The local time as "YYYY/MM/DD hh:mm:ss".
std::string localTimeStamp();

// "***" when `value` is `secret` (a secret that is not empty), else `value`:
// a value put into a line whole is shown so when it is the access key. Text
// that merely contains the key's text keeps it: a short key ("k", ":") must
// not change a path or another value.
std::string_view shownUnlessSecret(std::string_view value, std::string_view secret);

}  // namespace vesk
