/*
 * Checks how unquoted YAML text gets its type and its value. One table pins the type alone,
 * setting near misses beside accepted spellings, and a second test reads the numbers back out of
 * the result. The timestamp and tag helpers are then called directly, so a failure there points at
 * the helper rather than at the resolver.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "config/yaml_resolve.h"

using namespace vesk::config;

TEST(ResolvePlain, Types) {
    struct Row {
        const char* text;
        ScalarType want;
    };
    // Keywords count in lower, capitalised or upper case, so "Null" is null but "nULL" is text. A
    // leading zero means octal: "0_7" is an integer and "08" is text, yet "08.5" is still a float.
    // Decimals too large for 64 bits fall back to Float, while an oversized hex number becomes
    // text.
    const Row rows[] = {
        {"", ScalarType::Null},          {"~", ScalarType::Null},          {"Null", ScalarType::Null},
        {"nULL", ScalarType::Str},       {"y", ScalarType::Bool},          {"NO", ScalarType::Bool},
        {"On", ScalarType::Bool},        {"TRUE", ScalarType::Bool},       {"tRUE", ScalarType::Str},
        {"yES", ScalarType::Str},        {"0", ScalarType::Int},           {"-0x1f", ScalarType::Int},
        {"0O17", ScalarType::Str},       {"+0b1_0", ScalarType::Int},      {"1__0", ScalarType::Int},
        {"1_", ScalarType::Int},         {"_1", ScalarType::Str},          {"0x", ScalarType::Str},
        {"0xG", ScalarType::Str},        {"08", ScalarType::Str},        {"1.", ScalarType::Float},
        {".5", ScalarType::Float},       {"-.5e-3", ScalarType::Float},    {"1e5", ScalarType::Float},
        {".", ScalarType::Str},          {"1e", ScalarType::Str},          {"+.INF", ScalarType::Float},
        {".NAN", ScalarType::Float},     {"inf", ScalarType::Str},         {"1e400", ScalarType::Str},
        {"0o17", ScalarType::Int},       {"0X1f", ScalarType::Str},        {"-0B1", ScalarType::Str},
        {"0_9", ScalarType::Str},        {"+019", ScalarType::Str},        {"08.5", ScalarType::Float},
        {"09e1", ScalarType::Float},     {"0_7", ScalarType::Int},
        {"-9223372036854775808", ScalarType::Int},
        {"-9223372036854775809", ScalarType::Float},
        {"18446744073709551616", ScalarType::Float},
        {"+18446744073709551615", ScalarType::Float},
        {"0x10000000000000000", ScalarType::Str},
        {"2001-12-14", ScalarType::Timestamp}, {"2001-1-2", ScalarType::Timestamp},
        {"12:30", ScalarType::Str},      {"<<", ScalarType::Str},          {"a b", ScalarType::Str},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.text);
        EXPECT_EQ(resolvePlain(r.text).type, r.want);
    }
}

TEST(ResolvePlain, Values) {
    auto i = resolvePlain("-0x1f");
    EXPECT_EQ(i.intValue, -31);
    EXPECT_EQ(i.tag, "!!int");
    // 2^64-1 does not fit a signed 64-bit integer, so the flag tells the reader to take uintValue
    // instead of intValue.
    auto u = resolvePlain("18446744073709551615");
    EXPECT_TRUE(u.isUnsigned);
    EXPECT_EQ(u.uintValue, UINT64_MAX);
    // Read as octal: 1 * 8 + 0 = 8.
    EXPECT_EQ(resolvePlain("010").intValue, 8);
    EXPECT_EQ(resolvePlain("1_000").intValue, 1000);
    EXPECT_DOUBLE_EQ(resolvePlain("8_080.5").floatValue, 8080.5);
    EXPECT_EQ(resolvePlain("-.inf").floatValue, -INFINITY);
}

TEST(IsTimestamp, Forms) {
    struct Row {
        const char* text;
        bool want;
    };
    // The separator decides the zone: after "t" or "T" one is required, after a space none is
    // accepted. Months, days and hours may have one digit, minutes may not. 1900 is divisible by
    // 100 but not by 400, so it has no 29 February, while 2000 has one.
    const Row rows[] = {
        {"2001-12-14", true},
        {"2001-12-14t21:59:43.10-05:00", true},
        {"2001-12-14T21:59:43Z", true},
        {"2001-12-14 21:59:43.10", true},
        {"2001-1-2 1:02:03", true},
        {"2000-02-29", true},
        {"1900-02-29", false},
        {"2001-13-01", false},
        {"2001-00-10", false},
        {"01-12-14", false},
        {"2001-12-14 21:59:43Z", false},
        {"2001-12-14t21:59:43", false},
        {"2001-12-14t21:59:43.-05:00", false},
        {"2001-12-14 24:00:00", false},
        {"2001-12-14 21:5:43", false},
        {"2001-12-14x", false},
        {"2001-12-141", false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.text);
        EXPECT_EQ(isTimestamp(r.text), r.want);
    }
}

// The long prefix is replaced by "!!" and a tag without it comes back unchanged.
TEST(ShortTag, YamlPrefixOnly) {
    EXPECT_EQ(shortTag("tag:yaml.org,2002:str"), "!!str");
    EXPECT_EQ(shortTag("!local"), "!local");
    EXPECT_EQ(shortTag(""), "");
}
