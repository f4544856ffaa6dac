#include "core/printable.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

namespace vesk {

namespace {

#include "core/printable_table.inc"

// Ranges sorted by their first code point, none overlapping: the range that
// could hold cp is the last one starting at or before it.
template <class Range>
bool inRanges(const Range* begin, const Range* end, std::uint32_t cp) {
    const Range* after = std::upper_bound(begin, end, cp, [](std::uint32_t v, const Range& r) { return v < r[0]; });
    return after != begin && cp <= (*std::prev(after))[1];
}

}  // namespace

bool isPrintable(char32_t cp) {
    // The common case, without a search.
    if (cp < 0x80) return cp >= 0x20 && cp < 0x7F;
    if (cp <= 0xFFFF) return inRanges(std::begin(kPrintableBmp), std::end(kPrintableBmp), std::uint32_t(cp));
    return inRanges(std::begin(kPrintableSupplementary), std::end(kPrintableSupplementary), std::uint32_t(cp));
}

}  // namespace vesk
