/*
 * Turns decimal text into numbers, with errors that quote the whole input. The integer parsers
 * check for overflow before adding each digit, so the accumulator never wraps. The floating parser
 * screens the text first and leaves the conversion to strtod.
 */
#include "core/parse_number.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <string>

#include "core/fields.h"
#include "core/quote.h"

namespace vesk {

static std::string numError(const char* fn, std::string_view s, const char* why) {
    return std::string(fn) + ": parsing " + quote(s) + ": " + why;
}

std::optional<std::uint64_t> parseU64IfNumber(std::string_view s) {
    if (s.empty()) return std::nullopt;
    std::uint64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        unsigned d = unsigned(c - '0');
        // Rearranged from v * 10 + d > UINT64_MAX, which could wrap: after 1844674407370955161 a 5
        // still fits, a 6 does not.
        if (v > (UINT64_MAX - d) / 10) return std::nullopt;
        v = v * 10 + d;
    }
    return v;
}

Result<std::uint64_t> parseU64(std::string_view s) {
    if (auto v = parseU64IfNumber(s)) return *v;
    // nullopt does not tell why, so the text is scanned again: non-empty and all digits can only
    // mean overflow.
    for (char c : s) {
        if (c < '0' || c > '9') return Error{numError("strconv.ParseUint", s, "invalid syntax")};
    }
    if (s.empty()) return Error{numError("strconv.ParseUint", s, "invalid syntax")};
    return Error{numError("strconv.ParseUint", s, "value out of range")};
}

Result<std::int64_t> parseI64(std::string_view s) {
    std::string_view digits = s;
    bool neg = false;
    if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
        neg = digits[0] == '-';
        digits.remove_prefix(1);
    }
    if (digits.empty()) return Error{numError("strconv.ParseInt", s, "invalid syntax")};
    std::uint64_t v = 0;
    bool overflow = false;
    // A negative number may reach 2^63, one more than a positive one, so that INT64_MIN parses.
    const std::uint64_t limit = neg ? std::uint64_t(INT64_MAX) + 1 : std::uint64_t(INT64_MAX);
    for (char c : digits) {
        if (c < '0' || c > '9') return Error{numError("strconv.ParseInt", s, "invalid syntax")};
        unsigned d = unsigned(c - '0');
        // Scanning goes on after an overflow, so a bad character further on is still reported as
        // invalid syntax.
        if (v > (limit - d) / 10) overflow = true;
        else v = v * 10 + d;
    }
    if (overflow) return Error{numError("strconv.ParseInt", s, "value out of range")};
    // Negated while unsigned, because 2^63 has no positive int64_t form.
    return neg ? std::int64_t(0 - v) : std::int64_t(v);
}

Result<double> parseDouble(std::string_view s) {
    auto bad = [&](const char* why) { return Error{numError("strconv.ParseFloat", s, why)}; };
    // strtod would skip leading white space.
    if (s.empty() || isAsciiSpace(s.front())) return bad("invalid syntax");
    // Only decimal forms: no hexadecimal floats, which strtod would accept.
    for (char c : s) {
        if (c == 'x' || c == 'X' || c == 'p' || c == 'P' || c == '(' || c == '\0') return bad("invalid syntax");
    }
    std::string copy(s);
    errno = 0;
    char* end = nullptr;
    double v = std::strtod(copy.c_str(), &end);
    if (end != copy.c_str() + copy.size()) return bad("invalid syntax");
    // ERANGE also covers underflow, which is accepted; only an infinite result is out of range.
    if (errno == ERANGE && (v == HUGE_VAL || v == -HUGE_VAL)) return bad("value out of range");
    return v;
}

}  // namespace vesk
