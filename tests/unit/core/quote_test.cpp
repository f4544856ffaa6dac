/*
 * Checks that text is wrapped in double quotes with unprintable characters escaped and printable
 * UTF-8 left as it is. Inputs are given as raw bytes, so each row shows both the decoding and the
 * choice of escape.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/quote.h"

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
