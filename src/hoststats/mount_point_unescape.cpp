/*
 * Decodes the escapes in a mount point taken from a mount table. unquoteBody works through the
 * field in turns, copying a plain stretch and then decoding one escape, and gives up on the whole
 * field at the first invalid one. decodeMountPoint turns that failure into the raw field, so its
 * callers always get a string and never a half-decoded one.
 */
#include "hoststats/mount_point_unescape.h"

#include <cstdint>

#include "core/hex.h"
#include "core/utf8.h"

namespace vesk::hoststats {

namespace {

// Leaves out the surrogate range, which has no valid UTF-8 encoding.
bool validCodePoint(std::uint32_t cp) { return cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF); }

}  // namespace

// For "/mnt/my\040disk" the first turn copies "/mnt/my"; the escape then gives 0, 4 and 32, a
// blank; the next turn copies "disk" and ends the loop.
std::optional<std::string> unquoteBody(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        // A mount point seldom holds an escape: up to the next one (or a
        // character that fails the whole), it is copied at once.
        const std::size_t stop = s.find_first_of("\"\n\\", i);
        if (stop != i) {
            out.append(s.substr(i, stop == std::string_view::npos ? std::string_view::npos : stop - i));
            if (stop == std::string_view::npos) break;
            i = stop;
        }
        if (s[i] != '\\') return std::nullopt;
        if (i + 1 >= s.size()) return std::nullopt;
        const char e = s[i + 1];
        // From here i stands behind the escape's first character, and the length checks below
        // count from there.
        i += 2;
        switch (e) {
            case 'a': out.push_back('\a'); continue;
            case 'b': out.push_back('\b'); continue;
            case 'f': out.push_back('\f'); continue;
            case 'n': out.push_back('\n'); continue;
            case 'r': out.push_back('\r'); continue;
            case 't': out.push_back('\t'); continue;
            case 'v': out.push_back('\v'); continue;
            case '\\': out.push_back('\\'); continue;
            case '"': out.push_back('"'); continue;
            default: break;
        }
        if (e >= '0' && e <= '7') {
            // Exactly three octal digits, at most 0377.
            if (i + 2 > s.size()) return std::nullopt;
            unsigned v = unsigned(e - '0');
            for (int k = 0; k < 2; ++k) {
                const char d = s[i++];
                if (d < '0' || d > '7') return std::nullopt;
                v = v * 8 + unsigned(d - '0');
            }
            // Three octal digits reach 0777, more than a byte holds: \377 is 255 and passes, \400
            // is 256 and fails.
            if (v > 0377) return std::nullopt;
            out.push_back(char(v));
            continue;
        }
        // The count doubles as the test for a known letter: 0 means the escape is invalid.
        int digits = e == 'x' ? 2 : e == 'u' ? 4 : e == 'U' ? 8 : 0;
        if (digits == 0) return std::nullopt;
        if (i + std::size_t(digits) > s.size()) return std::nullopt;
        std::uint32_t v = 0;
        for (int k = 0; k < digits; ++k) {
            const int h = hexDigitValue(s[i++]);
            if (h < 0) return std::nullopt;
            // Eight digits of four bits fill the 32 bits exactly, so nothing is shifted out.
            v = (v << 4) | std::uint32_t(h);
        }
        if (e == 'x') {
            out.push_back(char(v));  // a byte, not a code point
        } else {
            if (!validCodePoint(v)) return std::nullopt;
            appendUtf8(out, char32_t(v));
        }
    }
    return out;
}

std::string decodeMountPoint(std::string_view field) {
    auto decoded = unquoteBody(field);
    return decoded ? *decoded : std::string(field);
}

}  // namespace vesk::hoststats
