// Integers as the command line and the configuration file write them: an
// optional sign, then decimal digits, or 0x/0X, 0o/0O, 0b/0B and digits of
// that base, or a leading 0 and octal digits. The underscore rules differ
// between the two callers, and the configuration file refuses the prefixes
// in capitals, so those rules are applied by the callers.
#pragma once

#include <cstdint>
#include <string_view>

namespace vesk::config {

struct IntText {
    bool ok = false;           // well formed
    bool signPresent = false;  // a "+" or "-" was written
    bool negative = false;
    bool overflow = false;     // well formed, but the magnitude exceeds 64 bits
    std::uint64_t magnitude = 0;
};

// Parses s without underscores; any other character makes it malformed.
IntText parseIntText(std::string_view s);

}  // namespace vesk::config
