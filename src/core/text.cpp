/*
 * Turns bytes and numbers into text for messages, and text back into fields and numbers. The
 * number parsers fail along one path: numError quotes the rejected input, and quote walks it with
 * utf8Length, writing what cannot be shown as escapes whose digits come from appendHex. The
 * splitting and trimming functions return views into the caller's text, which must outlive them.
 */
#include "core/text.h"

#include "core/errno_text.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "core/printable.h"

namespace vesk {

std::string errnoText(int err) {
    if (const char* text = errnoDescription(err)) return text;
    return "unknown error " + std::to_string(err);  // as glibc words it
}

std::string pathError(std::string_view op, std::string_view path, int err) {
    std::string out;
    // The 40 spare bytes are for the separators and the description; a longer description only
    // costs another allocation.
    out.reserve(op.size() + path.size() + 40);
    out.append(op).append(" ").append(path).append(": ").append(errnoText(err));
    return out;
}

// The first byte is read unchecked, so i must be below s.size(). After a result of 0, cp may be
// unset or hold a partial value and must not be used.
std::size_t utf8Length(std::string_view s, std::size_t i, char32_t& cp) {
    auto b = static_cast<unsigned char>(s[i]);
    std::size_t n;
    char32_t min;
    if (b < 0x80) { cp = b; return 1; }
    // 0xC0 and 0xC1 could only start two-byte forms of ASCII characters, so the range begins at
    // 0xC2.
    if (b >= 0xC2 && b <= 0xDF) { n = 2; cp = b & 0x1F; min = 0x80; }
    else if (b >= 0xE0 && b <= 0xEF) { n = 3; cp = b & 0x0F; min = 0x800; }
    else if (b >= 0xF0 && b <= 0xF4) { n = 4; cp = b & 0x07; min = 0x10000; }
    else return 0;
    if (i + n > s.size()) return 0;
    for (std::size_t k = 1; k < n; ++k) {
        auto c = static_cast<unsigned char>(s[i + k]);
        if ((c & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (c & 0x3F);
    }
    // Rejects what the byte pattern lets through: E0 80 80 decodes to 0, below the 0x800 a
    // three-byte form needs, ED A0 80 to the surrogate 0xD800, and F4 90 80 80 to 0x110000.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return n;
}

int hexDigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Writes the lowest `digits` digits, highest first and padded with zeros: 10 in two digits gives
// "0a". Higher digits of v are dropped.
void appendHex(std::string& out, unsigned v, int digits) {
    static constexpr char kDigits[] = "0123456789abcdef";
    for (int d = digits - 1; d >= 0; --d) out.push_back(kDigits[(v >> (4 * d)) & 0xF]);
}

void appendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(char(cp));
    } else if (cp < 0x800) {
        // 0xE9 becomes C3 A9: its top bits, 3, go into the lead byte and its low six, 0x29, into
        // the second.
        out.push_back(char(0xC0 | (cp >> 6)));
        out.push_back(char(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(char(0xE0 | (cp >> 12)));
        out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(char(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(char(0xF0 | (cp >> 18)));
        out.push_back(char(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(char(0x80 | (cp & 0x3F)));
    }
}

std::string quote(std::string_view s) {
    std::string out = "\"";
    for (std::size_t i = 0; i < s.size();) {
        char32_t cp;
        std::size_t n = utf8Length(s, i, cp);
        // A byte that starts no sequence is escaped alone and reading resumes at the next one, so
        // a bad byte does not swallow the text after it.
        if (n == 0) {
            out += "\\x";
            appendHex(out, static_cast<unsigned char>(s[i]), 2);
            ++i;
            continue;
        }
        switch (cp) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\a': out += "\\a"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\v': out += "\\v"; break;
            default:
                if (isPrintable(cp)) {
                    out.append(s.substr(i, n));
                } else if (cp < 0x20 || cp == 0x7F) {
                    out += "\\x";
                    appendHex(out, unsigned(cp), 2);
                } else if (cp <= 0xFFFF) {
                    out += "\\u";
                    appendHex(out, unsigned(cp), 4);
                } else {
                    out += "\\U";
                    appendHex(out, unsigned(cp), 8);
                }
        }
        i += n;
    }
    out += "\"";
    return out;
}

std::string shortened(std::string_view s, std::size_t limit, std::size_t keep) {
    std::size_t chars = 0;
    std::size_t keptBytes = 0;
    for (std::size_t i = 0; i < s.size(); ++chars) {
        // With keep at most limit, any text too long has a character at index keep, so the cut is
        // found in this one pass. For "héllo", limit 4 and keep 2, the third character starts at
        // byte 3 and the result is "hé...".
        if (chars == keep) keptBytes = i;
        char32_t cp;
        std::size_t n = utf8Length(s, i, cp);
        i += n == 0 ? 1 : n;
    }
    if (chars <= limit) return std::string(s);
    return std::string(s.substr(0, keptBytes)) + "...";
}

static bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

std::vector<std::string_view> splitFields(std::string_view s) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && isSpace(s[i])) ++i;
        std::size_t start = i;
        while (i < s.size() && !isSpace(s[i])) ++i;
        // Trailing space leaves an empty run here, which must not become a field.
        if (i > start) out.push_back(s.substr(start, i - start));
    }
    return out;
}

std::vector<std::string_view> splitAll(std::string_view s, std::string_view sep) {
    std::vector<std::string_view> out;
    // find matches an empty separator at every position without moving on, so the loop below would
    // never end.
    if (sep.empty()) {
        out.push_back(s);
        return out;
    }
    std::size_t start = 0;
    for (;;) {
        std::size_t pos = s.find(sep, start);
        if (pos == std::string_view::npos) {
            // The rest is added even when empty: "a,,b" gives three pieces, "a," gives two, and an
            // empty text gives one empty piece.
            out.push_back(s.substr(start));
            return out;
        }
        out.push_back(s.substr(start, pos - start));
        start = pos + sep.size();
    }
}

std::string_view trimSpace(std::string_view s) {
    while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
    while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
    return s;
}

// Only A to Z change, so the bytes of longer UTF-8 sequences stay intact.
std::string toLower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return out;
}

bool contains(std::string_view hay, std::string_view needle) {
    return hay.find(needle) != std::string_view::npos;
}

static std::string numError(const char* fn, std::string_view s, const char* why) {
    return std::string(fn) + ": parsing " + quote(s) + ": " + why;
}

Result<std::uint64_t> parseU64(std::string_view s) {
    if (s.empty()) return Error{numError("strconv.ParseUint", s, "invalid syntax")};
    std::uint64_t v = 0;
    bool overflow = false;
    for (char c : s) {
        if (c < '0' || c > '9') return Error{numError("strconv.ParseUint", s, "invalid syntax")};
        unsigned d = unsigned(c - '0');
        // Tests v * 10 + d against the maximum without computing it. The scan goes on after an
        // overflow, so a later bad character is still reported as invalid syntax rather than as
        // out of range.
        if (v > (UINT64_MAX - d) / 10) overflow = true;
        else v = v * 10 + d;
    }
    if (overflow) return Error{numError("strconv.ParseUint", s, "value out of range")};
    return v;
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
    // The negative side reaches one further: 9223372036854775808 is accepted only after a minus
    // sign.
    const std::uint64_t limit = neg ? std::uint64_t(INT64_MAX) + 1 : std::uint64_t(INT64_MAX);
    for (char c : digits) {
        if (c < '0' || c > '9') return Error{numError("strconv.ParseInt", s, "invalid syntax")};
        unsigned d = unsigned(c - '0');
        if (v > (limit - d) / 10) overflow = true;
        else v = v * 10 + d;
    }
    if (overflow) return Error{numError("strconv.ParseInt", s, "value out of range")};
    // Negating while unsigned keeps the smallest value, whose magnitude does not fit a signed
    // 64-bit number, from overflowing.
    return neg ? std::int64_t(0 - v) : std::int64_t(v);
}

Result<double> parseDouble(std::string_view s) {
    auto bad = [&](const char* why) { return Error{numError("strconv.ParseFloat", s, why)}; };
    // strtod would skip leading space. Trailing space needs no test here, as it leaves `end` short
    // of the text's end.
    if (s.empty() || isSpace(s.front())) return bad("invalid syntax");
    // Only decimal forms: no hexadecimal floats, which strtod would accept.
    for (char c : s) {
        if (c == 'x' || c == 'X' || c == 'p' || c == 'P' || c == '(' || c == '\0') return bad("invalid syntax");
    }
    std::string copy(s);
    // strtod does not clear errno: a stale ERANGE would turn the valid input "inf" into a range
    // error.
    errno = 0;
    char* end = nullptr;
    double v = std::strtod(copy.c_str(), &end);
    if (end != copy.c_str() + copy.size()) return bad("invalid syntax");
    // ERANGE is also set for figures too small to hold; those pass, with the tiny or zero result
    // strtod gives.
    if (errno == ERANGE && (v == HUGE_VAL || v == -HUGE_VAL)) return bad("value out of range");
    return v;
}

std::string localTimeStamp() {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    char buf[64];
    // tm_year counts from 1900 and tm_mon from 0.
    std::snprintf(buf, sizeof buf, "%04d/%02d/%02d %02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    return buf;
}

std::string_view shownUnlessSecret(std::string_view value, std::string_view secret) {
    // With no secret set, an empty value would equal it and be shown as "***", hence the first
    // test.
    return !secret.empty() && value == secret ? std::string_view("***") : value;
}

}  // namespace vesk
