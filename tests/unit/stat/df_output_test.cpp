/*
 * Checks how the text printed by df is turned into byte counts, and which error text short output
 * gives. The figures are taken from the second line, in the order total, used, available, and
 * multiplied by 1024.
 */
#include <gtest/gtest.h>

#include <cstdint>

#include "stat/df_output.h"

using namespace vesk::stat;

TEST(ParseDfOutput, FiguresInBytes) {
    const std::string head = "Filesystem     1024-blocks     Used Available Capacity Mounted on\n";
    struct Row { const char* name; std::string in; DfFigures want; };
    // The limit rows sit on either side of 2^54 blocks: 18014398509481983 * 1024 is 2^64 - 1024
    // and still fits, one block more is 2^64 and saturates. The ull suffix keeps products such as
    // 264212084 * 1024 = 270553174016 out of int arithmetic.
    const Row rows[] = {
        {"ordinary", head + "/dev/vda 264212084 17127580 83209608 18% /\n",
         {264212084ull * 1024, 17127580ull * 1024, 83209608ull * 1024}},
        {"dash counts zero", head + "/dev/root 30000 - 12000 - /\n", {30000 * 1024, 0, 12000 * 1024}},
        {"no trailing newline", head + "a 1 2 3 4%", {1024, 2048, 3072}},
        {"five fields suffice", head + "a 1 2 3 4%\n", {1024, 2048, 3072}},
        {"only the line after the heading", head + "a 1 2 3 x /\nb 9 9 9 y /\n", {1024, 2048, 3072}},
        {"largest block count that fits", head + "a 18014398509481983 0 0 0% /\n",
         {UINT64_C(18014398509481983) * 1024, 0, 0}},
        {"byte count over 64 bits saturates", head + "a 18014398509481984 0 0 0% /\n",
         {UINT64_MAX, 0, 0}},
        {"figure over 64 bits saturates", head + "a 1 99999999999999999999 0 0% /\n",
         {1024, UINT64_MAX, 0}},
        {"signed figure counts zero", head + "a +5 -5 5 0% /\n", {0, 0, 5 * 1024}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        auto got = parseDfOutput(r.in);
        ASSERT_TRUE(got.ok()) << got.error().text;
        EXPECT_EQ(got.value(), r.want);
    }
}

TEST(ParseDfOutput, ShortOutputFails) {
    struct Row { const char* name; std::string in; std::string want; };
    // The line count is checked before the fields: a heading that ends in a newline gets past the
    // first check and fails the second. Four fields already hold all three figures, but a fifth is
    // still required.
    const Row rows[] = {
        {"empty", "", "df命令输出格式不正确"},
        {"heading without newline", "Filesystem 1024-blocks Used", "df命令输出格式不正确"},
        {"heading only", "Filesystem 1024-blocks Used Available Capacity Mounted on\n", "df命令输出字段不足"},
        {"four fields", "h\na 1 2 3\n", "df命令输出字段不足"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        auto got = parseDfOutput(r.in);
        ASSERT_FALSE(got.ok());
        EXPECT_EQ(got.error().text, r.want);
    }
}
