// The number parsers of the readers, the options and the configuration.
//
// Their errors read "<fn>: parsing \"<text>\": invalid syntax|value out of
// range", <fn> being "strconv.ParseUint", "strconv.ParseInt" or
// "strconv.ParseFloat": compatibility texts, kept on purpose. A snapshot
// error reaches the dashboard unchanged, and peers match these words; do
// not rename them.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/result.h"

namespace vesk {

// Unsigned decimal, digits only, at most 2^64-1.
Result<std::uint64_t> parseU64(std::string_view s);

// parseU64 without the error text, for callers that only ask whether a
// text is such a number (most names in a /proc listing are not: no error
// text is built for each of them).
std::optional<std::uint64_t> parseU64IfNumber(std::string_view s);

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

}  // namespace vesk
