/*
 * Checks that shortening counts UTF-8 characters, not bytes, and never splits one.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/utf8.h"

using namespace vesk;

TEST(Shortened, CountsCharactersNotBytes) {
    struct Row { const char* name; std::string in; std::string want; };
    // Literals are split where a digit or a to f follows a hex escape, which would otherwise
    // absorb it.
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
        // Text over 10 characters keeps 7 and gains "...", so eleven become ten.
        EXPECT_EQ(shortened(r.in, 10, 7), r.want);
    }
}
