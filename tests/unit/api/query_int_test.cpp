/*
 * Checks how integer query parameters are read: bad text becomes a fallback value, and numbers
 * beyond 32 bits are clamped instead of refused. One row type serves three tables, for the general
 * reader and for two parameters with defaults of their own.
 */
#include "api/query_int.h"

#include <gtest/gtest.h>

namespace vesk::api {
namespace {

struct IntRow {
    const char* text;
    std::int32_t want;
};

TEST(QueryInt32, Table) {
    // A clamp outranks a later bad character: "99999999999x" gives 2147483647, yet "214748364x"
    // gives 0 because its nine digits still fit.
    const IntRow rows[] = {
        {"", 0},
        {"0", 0},
        {"abc", 0},
        {"-3", -3},
        {"+7", 7},
        {"007", 7},
        {"2147483647", 2147483647},
        {"2147483648", 2147483647},
        {"-2147483648", -2147483648},
        {"-2147483649", -2147483648},
        {"99999999999", 2147483647},
        {"-99999999999", -2147483648},
        {"99999999999x", 2147483647},
        {"+99999999999x", 2147483647},
        {"-99999999999x", -2147483648},
        {"00000000000000000042", 42},
        {"9x", 0},
        {"x9", 0},
        {"214748364x", 0},
        {"+", 0},
        {"-", 0},
        {"+-1", 0},
        {" 1", 0},
        {"1 ", 0},
        {"1_000", 0},
        {"1.5", 0},
        {"0x10", 0},
        {"\xef\xbc\x91", 0},  // full-width digit one
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(queryInt32(row.text), row.want);
    }
}

TEST(MtrCount, Table) {
    // Empty text brings the default 5, but "abc" and "0" both give 0.
    const IntRow rows[] = {
        {"", 5}, {"abc", 0}, {"-3", -3}, {"+7", 7}, {"007", 7}, {"0", 0},
        {"99999999999", 2147483647}, {"-99999999999", -2147483648}, {"99999999999x", 2147483647}, {"9x", 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(mtrCount(row.text), row.want);
    }
}

TEST(IperfPort, Table) {
    // Here a result of 0 brings the default, so "abc" and "-0" give 5201, while 70000 and -1 pass
    // through without a port range check.
    const IntRow rows[] = {
        {"", 5201}, {"abc", 5201}, {"0", 5201}, {"-0", 5201}, {"70000", 70000}, {"-1", -1}, {"80", 80},
        {"99999999999", 2147483647},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(iperfPort(row.text), row.want);
    }
}

}  // namespace
}  // namespace vesk::api
