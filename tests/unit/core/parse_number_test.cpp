/*
 * Pins the range, the accepted syntax and the exact error texts of the number parsers. Out of
 * range and invalid syntax are separate errors, and the unsigned parser has a quick variant that
 * must agree with it.
 */
#include <gtest/gtest.h>

#include "core/parse_number.h"

using namespace vesk;

TEST(ParseU64, DigitsOnlyWithinSixtyFourBits) {
    EXPECT_EQ(parseU64("18446744073709551615").value(), UINT64_MAX);
    // One more than 2^64-1: the digits are well formed, so the error is about range and not
    // syntax.
    auto over = parseU64("18446744073709551616");
    EXPECT_FALSE(over.ok());
    EXPECT_EQ(over.error().text, "strconv.ParseUint: parsing \"18446744073709551616\": value out of range");
    auto bad = parseU64("12x");
    EXPECT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().text, "strconv.ParseUint: parsing \"12x\": invalid syntax");
    EXPECT_FALSE(parseU64("").ok());
    EXPECT_FALSE(parseU64("+1").ok());
    EXPECT_FALSE(parseU64("-1").ok());
    // Past 2^64 and then a letter: the letter is what is wrong.
    EXPECT_EQ(parseU64("99999999999999999999x").error().text,
              "strconv.ParseUint: parsing \"99999999999999999999x\": invalid syntax");
}

TEST(ParseU64, IfNumberAcceptsWhatParseU64Accepts) {
    for (const char* text : {"0", "007", "18446744073709551615", "18446744073709551616", "", "1 ", "self", "-1"}) {
        SCOPED_TRACE(text);
        auto full = parseU64(text);
        auto quick = parseU64IfNumber(text);
        // Stops the test on disagreement, so value() below is reached only when both parsers
        // accepted the text.
        ASSERT_EQ(full.ok(), quick.has_value());
        if (quick) {
            EXPECT_EQ(full.value(), *quick);
        }
    }
}

// The negative side reaches one further than the positive: 9223372036854775808 is accepted with a
// minus and refused without. Unlike parseU64, a leading plus is allowed.
TEST(ParseI64, SignedBounds) {
    EXPECT_EQ(parseI64("-9223372036854775808").value(), INT64_MIN);
    EXPECT_EQ(parseI64("+9223372036854775807").value(), INT64_MAX);
    EXPECT_FALSE(parseI64("9223372036854775808").ok());
    EXPECT_FALSE(parseI64("-").ok());
}

TEST(ParseDouble, WholeTextMustParse) {
    EXPECT_DOUBLE_EQ(parseDouble("12.5").value(), 12.5);
    EXPECT_FALSE(parseDouble(" 1").ok());
    EXPECT_FALSE(parseDouble("1x").ok());
    EXPECT_FALSE(parseDouble("0x10").ok());
    // Valid syntax, but larger than any finite double, so it is an error rather than infinity.
    EXPECT_EQ(parseDouble("1e999").error().text, "strconv.ParseFloat: parsing \"1e999\": value out of range");
}
