/*
 * Pins the exact output of the text helpers: quoting, number parsing, errno wording, shortening
 * and hiding a secret. The functions are called directly with literals, and both values and error
 * texts are compared character by character, so changing a message breaks a test here. The larger
 * tests are tables walked by a loop; SCOPED_TRACE puts the row's name into a failure, and EXPECT
 * lets the remaining rows run after one fails. The tests share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include "core/text.h"

using namespace vesk;

TEST(Quote, EscapesLikeAStringLiteral) {
    struct Row { const char* name; std::string in; std::string want; };
    const Row rows[] = {
        {"plain", "abc", "\"abc\""},
        {"quote and backslash", "a\"b\\c", "\"a\\\"b\\\\c\""},
        {"controls", std::string("\n\t\x01", 3), "\"\\n\\t\\x01\""},
        {"invalid utf8", "a\xff", "\"a\\xff\""},
        {"valid utf8 kept", "\xe4\xb8\xad", "\"\xe4\xb8\xad\""},
        {"DEL", "\x7f", "\"\\x7f\""},
        {"C1 control", "\xc2\x85", "\"\\u0085\""},
        {"zero width space", "a\xe2\x80\x8b" "b", "\"a\\u200bb\""},
        {"no-break space", "\xc2\xa0", "\"\\u00a0\""},
        {"ideographic space", "\xe3\x80\x80", "\"\\u3000\""},
        {"line separator", "\xe2\x80\xa8", "\"\\u2028\""},
        {"soft hyphen", "\xc2\xad", "\"\\u00ad\""},
        {"byte order mark", "\xef\xbb\xbf", "\"\\ufeff\""},
        {"private use", "\xee\x80\x80", "\"\\ue000\""},
        {"unassigned", "\xcd\xb8", "\"\\u0378\""},
        {"noncharacter", "\xef\xbf\xbe", "\"\\ufffe\""},
        {"language tag, beyond the BMP", "\xf3\xa0\x80\x81", "\"\\U000e0001\""},
        {"last code point", "\xf4\x8f\xbf\xbf", "\"\\U0010ffff\""},
        {"ASCII space kept", "a b", "\"a b\""},
        {"combining mark kept", "e\xcc\x81", "\"e\xcc\x81\""},
        {"number, punctuation, symbol kept", "\xc2\xbd\xc2\xab\xe2\x82\xac", "\"\xc2\xbd\xc2\xab\xe2\x82\xac\""},
        {"emoji kept", "\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},
        {"ideograph of a First/Last block kept", "\xf0\xa0\x80\x80", "\"\xf0\xa0\x80\x80\""},
        {"replacement character kept", "\xef\xbf\xbd", "\"\xef\xbf\xbd\""},
    };
    for (auto& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(quote(r.in), r.want);
    }
}

TEST(ParseU64, DigitsOnlyWithinSixtyFourBits) {
    EXPECT_EQ(parseU64("18446744073709551615").value(), UINT64_MAX);
    // One above 2^64 - 1. The digits are valid, so the error has to say "out of range" and not
    // "invalid syntax", which is kept for text such as "12x".
    auto over = parseU64("18446744073709551616");
    EXPECT_FALSE(over.ok());
    EXPECT_EQ(over.error().text, "strconv.ParseUint: parsing \"18446744073709551616\": value out of range");
    auto bad = parseU64("12x");
    EXPECT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().text, "strconv.ParseUint: parsing \"12x\": invalid syntax");
    EXPECT_FALSE(parseU64("").ok());
    // Even a plus sign is refused here, while parseI64 accepts one.
    EXPECT_FALSE(parseU64("+1").ok());
    EXPECT_FALSE(parseU64("-1").ok());
}

// The range is lopsided: 9223372036854775808 fits only with a minus sign, so negating after
// parsing the magnitude as a signed number would overflow. A sign without digits is an error, not
// zero.
TEST(ParseI64, SignedBounds) {
    EXPECT_EQ(parseI64("-9223372036854775808").value(), INT64_MIN);
    EXPECT_EQ(parseI64("+9223372036854775807").value(), INT64_MAX);
    EXPECT_FALSE(parseI64("9223372036854775808").ok());
    EXPECT_FALSE(parseI64("-").ok());
}

TEST(ParseDouble, WholeTextMustParse) {
    EXPECT_DOUBLE_EQ(parseDouble("12.5").value(), 12.5);
    // A leading blank and a hexadecimal number are both things strtod accepts, so a plain call to
    // it would not meet these expectations.
    EXPECT_FALSE(parseDouble(" 1").ok());
    EXPECT_FALSE(parseDouble("1x").ok());
    EXPECT_FALSE(parseDouble("0x10").ok());
    // The largest double is about 1.8e308, so this must be reported as an error and not returned
    // as infinity.
    EXPECT_EQ(parseDouble("1e999").error().text, "strconv.ParseFloat: parsing \"1e999\": value out of range");
}

// The C library's own descriptions usually start with a capital ("No such file or directory");
// these must not. pathError puts the operation and path in front, as "open /x: ".
TEST(ErrnoText, LowerCaseDescription) {
    EXPECT_EQ(errnoText(ENOENT), "no such file or directory");
    EXPECT_EQ(errnoText(EACCES), "permission denied");
    EXPECT_EQ(pathError("open", "/x", EISDIR), "open /x: is a directory");
}

TEST(Shortened, CountsCharactersNotBytes) {
    struct Row { const char* name; std::string in; std::string want; };
    // With a limit of 10 and 7 kept, a cut result is 7 characters plus three dots, 10 again. Four
    // wide characters take 12 bytes yet stay whole, since the limit counts characters. In the cut
    // row, 1 + 5 + 1 characters are kept, which is 11 bytes.
    const Row rows[] = {
        {"ten ASCII kept", "0123456789", "0123456789"},
        {"eleven ASCII cut", "0123456789a", "0123456..."},
        {"four wide characters kept", "\xe7\xab\xaf\xe5\x8f\xa3\xe7\xab\xaf\xe5\x8f\xa3",
         "\xe7\xab\xaf\xe5\x8f\xa3\xe7\xab\xaf\xe5\x8f\xa3"},
        {"cut after the seventh character, not inside it", "\xe4\xb8\x80" "12345" "\xe4\xb8\x83" "abcd",
         "\xe4\xb8\x80" "12345" "\xe4\xb8\x83..."},
        {"a byte that starts no character counts as one", "\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff",
         "\xff\xff\xff\xff\xff\xff\xff..."},
        {"empty", "", ""},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(shortened(r.in, 10, 7), r.want);
    }
}

TEST(ShownUnlessSecret, OnlyTheWholeValue) {
    struct Row {
        const char* name;
        std::string_view value;
        std::string_view secret;
        std::string_view want;
    };
    // Only an exact, case-sensitive match of the whole value is hidden. Replacing the secret
    // wherever it occurs would garble unrelated text when it is as short as "k". An empty secret
    // means there is none, so an empty value stays empty although the two are equal.
    const Row rows[] = {
        {"the secret itself", "K3y", "K3y", "***"},
        {"holds the secret", "xK3y", "K3y", "xK3y"},
        {"short secret inside a path", "/tmp/k-root/proc/1/mounts", "k", "/tmp/k-root/proc/1/mounts"},
        {"short secret is the value", ":", ":", "***"},
        {"no secret", "", "", ""},
        {"empty value, secret set", "", "k", ""},
        {"other case", "k3y", "K3y", "k3y"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(shownUnlessSecret(r.value, r.secret), r.want);
    }
}
