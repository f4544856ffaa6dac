/*
 * Checks which code points count as printable, one row per code point. The plain ASCII space
 * passes while the other space characters in the table do not, and combining marks pass although
 * they have no width of their own.
 */
#include <gtest/gtest.h>

#include "core/printable.h"

using namespace vesk;

// Edges of the generated table: both ends of each half, blocks given as a
// First/Last pair in Unicode's data, and one code point of each category.
TEST(IsPrintable, Categories) {
    // The code point is a char32_t, so a row can hold values beyond 16 bits and even 0x110000,
    // which no valid text can contain.
    struct Row { const char* name; char32_t cp; bool want; };
    // Neighbouring rows catch a range that is off by one: 0x7E passes and 0x7F fails, 0x2A6DF ends
    // its block and 0x2A6E0 lies just outside it.
    const Row rows[] = {
        {"NUL", 0x0, false},
        {"unit separator", 0x1F, false},
        {"ASCII space", 0x20, true},
        {"tilde", 0x7E, true},
        {"DEL", 0x7F, false},
        {"C1 control", 0x9F, false},
        {"no-break space (Zs)", 0xA0, false},
        {"inverted exclamation (Po)", 0xA1, true},
        {"soft hyphen (Cf)", 0xAD, false},
        {"unassigned (Cn)", 0x378, false},
        {"combining acute (Mn)", 0x301, true},
        {"zero width space (Cf)", 0x200B, false},
        {"line separator (Zl)", 0x2028, false},
        {"paragraph separator (Zp)", 0x2029, false},
        {"ideographic space (Zs)", 0x3000, false},
        {"first CJK ideograph (First/Last block)", 0x4E00, true},
        {"surrogate (Cs)", 0xD800, false},
        {"private use (Co)", 0xE000, false},
        {"replacement character (So)", 0xFFFD, true},
        {"noncharacter U+FFFF", 0xFFFF, false},
        {"linear B syllable (Lo)", 0x10000, true},
        {"emoji (So)", 0x1F600, true},
        {"last of CJK extension B", 0x2A6DF, true},
        {"after CJK extension B", 0x2A6E0, false},
        {"language tag (Cf)", 0xE0001, false},
        {"variation selector 17 (Mn)", 0xE0100, true},
        {"supplementary private use (Co)", 0xF0000, false},
        {"last code point", 0x10FFFF, false},
        {"beyond Unicode", 0x110000, false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(isPrintable(r.cp), r.want);
    }
}
