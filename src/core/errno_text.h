// The system's description of an error number, the same on every target.
#pragma once

namespace vesk {

// The words Debian's C library uses for err, with a lower-case first letter
// ("no such file or directory"); nullptr for a number it has no name for.
// The table is generated (scripts/gen-errno-text.py), not taken from the C
// library at run time: musl words its descriptions differently.
const char* errnoDescription(int err);

}  // namespace vesk
