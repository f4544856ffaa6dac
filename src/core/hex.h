// Hexadecimal digits, read and written.
#pragma once

#include <string>

namespace vesk {

// The value of a hexadecimal digit (either case), or -1.
int hexDigitValue(char c);

// v as `digits` lower-case hexadecimal digits, appended.
void appendHex(std::string& out, unsigned v, int digits);

}  // namespace vesk
