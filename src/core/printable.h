// Which characters a quoted text shows as they are.
#pragma once

namespace vesk {

// True for letters, marks, numbers, punctuation and symbols of Unicode, and
// the ASCII space; false for other spaces and separators, controls, format
// characters, surrogates, private use and unassigned code points.
bool isPrintable(char32_t cp);

}  // namespace vesk
