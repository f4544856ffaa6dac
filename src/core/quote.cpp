/*
 * Builds the quoted text in one pass over the input. utf8Length gives each character's code point
 * and byte count, or 0 for a byte that does not decode. Characters without a short escape are then
 * copied or written in hexadecimal, as isPrintable decides.
 */
#include "core/quote.h"

#include "core/hex.h"
#include "core/printable.h"
#include "core/utf8.h"

namespace vesk {

std::string quote(std::string_view s) {
    std::string out = "\"";
    for (std::size_t i = 0; i < s.size();) {
        char32_t cp;
        std::size_t n = utf8Length(s, i, cp);
        if (n == 0) {
            out += "\\x";
            appendHex(out, static_cast<unsigned char>(s[i]), 2);
            // Skipping a single byte lets decoding resume right after it, so valid text that
            // follows is kept.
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

}  // namespace vesk
