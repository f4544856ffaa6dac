/*
 * Parses signed integer text in base 2, 8, 10 or 16 into a 64-bit magnitude, leaving narrower
 * ranges to the caller.
 */
#include "config/int_text.h"

namespace vesk::config {

namespace {

int digitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'z') return c - 'a' + 10;
    if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
    // Above every base, so the digit test refuses the character.
    return 99;
}

}  // namespace

std::optional<IntText> parseIntText(std::string_view s) {
    IntText out;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        out.signPresent = true;
        out.negative = s[0] == '-';
        s.remove_prefix(1);
    }
    if (s.empty()) return std::nullopt;
    unsigned base = 10;
    // A lone "0" stays decimal; "010" reads as octal 8, and "09" is refused.
    if (s[0] == '0' && s.size() > 1) {
        char p = s[1];
        if (p == 'x' || p == 'X') base = 16, s.remove_prefix(2);
        else if (p == 'o' || p == 'O') base = 8, s.remove_prefix(2);
        else if (p == 'b' || p == 'B') base = 2, s.remove_prefix(2);
        else base = 8, s.remove_prefix(1);
        // A prefix needs at least one digit after it.
        if (s.empty()) return std::nullopt;
    }
    std::uint64_t v = 0;
    bool overflow = false;
    for (char c : s) {
        int d = digitValue(c);
        if (d >= int(base)) return std::nullopt;
        // Testing before multiplying keeps v from wrapping. The loop continues after an overflow
        // so that a later bad character still makes the text malformed.
        if (v > (UINT64_MAX - unsigned(d)) / base) overflow = true;
        else v = v * base + unsigned(d);
    }
    out.overflow = overflow;
    out.magnitude = overflow ? UINT64_MAX : v;
    return out;
}

}  // namespace vesk::config
