// Integers as the command line and the configuration file write them: an
// optional sign, then decimal digits, or 0x/0X, 0o/0O, 0b/0B and digits of
// that base, or a leading 0 and octal digits. The underscore rules differ
// between the two callers, and the configuration file refuses the prefixes
// in capitals, so those rules are applied by the callers.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace vesk::config {

struct IntText {
    bool signPresent = false;  // a "+" or "-" was written
    bool negative = false;
    bool overflow = false;     // well formed, but the magnitude exceeds 64 bits
    std::uint64_t magnitude = 0;
};

// Parses s without underscores; nothing when it is malformed (any other
// character, a sign or a prefix without digits).
std::optional<IntText> parseIntText(std::string_view s);

}  // namespace vesk::config
