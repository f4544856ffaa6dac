/*
 * Converts single hexadecimal digits to values and numbers to digits.
 */
#include "core/hex.h"

namespace vesk {

int hexDigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

void appendHex(std::string& out, unsigned v, int digits) {
    static constexpr char kDigits[] = "0123456789abcdef";
    // Highest digit first; bits above the requested digits are dropped: 0x1FF with two gives "ff".
    for (int d = digits - 1; d >= 0; --d) out.push_back(kDigits[(v >> (4 * d)) & 0xF]);
}

}  // namespace vesk
