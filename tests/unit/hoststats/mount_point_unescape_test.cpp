/*
 * Checks the decoding of escaped mount points in two layers: unquoteBody decodes the body of a
 * string literal or reports it invalid, and decodeMountPoint gives an invalid field back as
 * written. The rows double their backslashes for C++, so \\040 reaches the decoder as four
 * characters.
 */
#include <gtest/gtest.h>

#include "hoststats/mount_point_unescape.h"

using namespace vesk::hoststats;

TEST(DecodeMountPoint, EscapesOfAStringLiteralBody) {
    struct Row { const char* name; std::string in; std::string want; };
    // An octal escape needs three digits and a value up to 377: 040 is 4 * 8 = 32, a blank, while
    // 400 would be 256 and fit no byte. One bad escape voids the whole field, so the valid 040
    // after a bare quote stays undecoded too.
    const Row rows[] = {
        {"plain", "/mnt/data", "/mnt/data"},
        {"blank", "/media/usb\\040disk", "/media/usb disk"},
        {"tab", "/a\\011b", "/a\tb"},
        {"newline", "/a\\012b", "/a\nb"},
        {"backslash", "/a\\134b", "/a\\b"},
        {"octal 377 is a byte", "/a\\377", "/a\xff"},
        {"letters", "\\a\\b\\f\\n\\r\\t\\v", "\a\b\f\n\r\t\v"},
        {"doubled backslash and quote", "/a\\\\b\\\"c", "/a\\b\"c"},
        {"hex byte", "/\\x41\\x80", std::string("/A\x80")},
        {"u code point", "/caf\\u00e9", "/caf\xc3\xa9"},
        {"U code point", "/\\U0001F600", "/\xf0\x9f\x98\x80"},
        {"raw utf8 kept", "/\xe4\xb8\xad", "/\xe4\xb8\xad"},
        {"raw invalid byte kept", "/a\xff", "/a\xff"},
        // Not a valid body: the field stays as written.
        {"bare quote", "/a\"b\\040", "/a\"b\\040"},
        {"unknown escape", "/a\\qb\\040", "/a\\qb\\040"},
        {"single quote escape", "/a\\'b", "/a\\'b"},
        {"trailing backslash", "/a\\", "/a\\"},
        {"short octal", "/a\\04", "/a\\04"},
        {"octal over 377", "/a\\400", "/a\\400"},
        {"bad octal digit", "/a\\048", "/a\\048"},
        {"short hex", "/a\\x4", "/a\\x4"},
        {"surrogate", "/a\\ud800", "/a\\ud800"},
        {"beyond unicode", "/a\\U00110000", "/a\\U00110000"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(decodeMountPoint(r.in), r.want);
    }
}

TEST(UnquoteBody, TellsInvalidBodies) {
    EXPECT_EQ(unquoteBody(""), std::optional<std::string>(""));
    EXPECT_EQ(unquoteBody("\\040"), std::optional<std::string>(" "));
    EXPECT_EQ(unquoteBody("\""), std::nullopt);
    EXPECT_EQ(unquoteBody("\\z"), std::nullopt);
}
