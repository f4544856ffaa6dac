/*
 * Decodes, encodes and shortens UTF-8 text without ever failing on malformed bytes. shortened
 * steps through its input with utf8Length and counts a byte that starts no sequence as one
 * character, so it always moves forward.
 */
#include "core/utf8.h"

namespace vesk {

std::size_t utf8Length(std::string_view s, std::size_t i, char32_t& cp) {
    auto b = static_cast<unsigned char>(s[i]);
    std::size_t n;
    char32_t min;
    if (b < 0x80) { cp = b; return 1; }
    if (b >= 0xC2 && b <= 0xDF) { n = 2; cp = b & 0x1F; min = 0x80; }
    else if (b >= 0xE0 && b <= 0xEF) { n = 3; cp = b & 0x0F; min = 0x800; }
    else if (b >= 0xF0 && b <= 0xF4) { n = 4; cp = b & 0x07; min = 0x10000; }
    else return 0;
    // A sequence cut off by the end of the text is invalid, and this test keeps the loop from
    // reading past it.
    if (i + n > s.size()) return 0;
    for (std::size_t k = 1; k < n; ++k) {
        auto c = static_cast<unsigned char>(s[i + k]);
        if ((c & 0xC0) != 0x80) return 0;
        // Each following byte adds six bits: for E2 82 AC, cp goes from 0x02 to 0x82 to 0x20AC.
        cp = (cp << 6) | (c & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return n;
}

void appendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(char(cp));
    } else if (cp < 0x800) {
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

std::string shortened(std::string_view s, std::size_t limit, std::size_t keep) {
    std::size_t chars = 0;
    std::size_t keptBytes = 0;
    for (std::size_t i = 0; i < s.size(); ++chars) {
        // Notes the byte where the first dropped character starts; keep must not exceed limit, or
        // a text could end before reaching it.
        if (chars == keep) keptBytes = i;
        char32_t cp;
        std::size_t n = utf8Length(s, i, cp);
        i += n == 0 ? 1 : n;
    }
    if (chars <= limit) return std::string(s);
    return std::string(s.substr(0, keptBytes)) + "...";
}

}  // namespace vesk
