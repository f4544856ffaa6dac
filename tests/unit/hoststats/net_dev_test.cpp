/*
 * Checks how parseNetDev turns the lines of /proc/net/dev into one record per interface, and how
 * it reports trouble in two ways. A counter that is no unsigned 64-bit number comes back as an
 * error result, while input that is too short throws UnexpectedFailure. The helper puts the two
 * heading lines in front, since the parser expects them before the interfaces.
 */
#include <gtest/gtest.h>

#include "core/unexpected.h"
#include "hoststats/net_dev.h"

using namespace vesk;
using namespace vesk::hoststats;

namespace {

const std::string kHead1 = "Inter-|   Receive                                                |  Transmit";
const std::string kHead2 =
    " face |bytes    packets errs drop fifo frame compressed multicast|bytes    packets errs drop fifo colls carrier compressed";

// Takes its argument by value, so the headings go into a copy and the caller's lines stay
// unchanged.
std::vector<std::string> withHeadings(std::vector<std::string> lines) {
    lines.insert(lines.begin(), {kHead1, kHead2});
    return lines;
}

}  // namespace

TEST(ParseNetDev, Lines) {
    struct Row { const char* name; std::vector<std::string> lines; std::vector<NetDevLine> want; };
    // Ten of the first thirteen counters are kept: columns 1 to 5 for receiving and 9 to 13 for
    // sending. With counters numbered by column, the jump from 5 to 9 shows that 6 to 8 are left
    // out.
    const NetDevLine eth0{"eth0", 1, 2, 3, 4, 5, 9, 10, 11, 12, 13};
    // The name is what stands before the last colon, trimmed, so " eth0:1: 1 2" names eth0:1. A
    // line with a blank name is skipped before its counters are counted, or the short "   : 1 2"
    // would throw.
    const Row rows[] = {
        {"kernel layout", withHeadings({"  eth0: 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16"}), {eth0}},
        {"counters glued to the colon", withHeadings({"eth0:1 2 3 4 5 6 7 8 9 10 11 12 13"}), {eth0}},
        {"name before the last colon",
         withHeadings({" eth0:1: 1 2 3 4 5 6 7 8 9 10 11 12 13"}),
         {{"eth0:1", 1, 2, 3, 4, 5, 9, 10, 11, 12, 13}}},
        {"line without colon skipped", withHeadings({"garbage", "eth0: 1 2 3 4 5 6 7 8 9 10 11 12 13"}), {eth0}},
        {"blank name skipped", withHeadings({"   : 1 2", "eth0: 1 2 3 4 5 6 7 8 9 10 11 12 13"}), {eth0}},
        {"largest counter",
         withHeadings({"lo: 18446744073709551615 0 0 0 0 0 0 0 0 0 0 0 0"}),
         {{"lo", UINT64_MAX, 0, 0, 0, 0, 0, 0, 0, 0, 0}}},
        {"headings only", withHeadings({}), {}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        auto got = parseNetDev(r.lines);
        ASSERT_TRUE(got.ok()) << got.error().text;
        EXPECT_EQ(got.value(), r.want);
    }
}

TEST(ParseNetDev, FirstBadCounterEndsTheParse) {
    struct Row { const char* name; std::string line; std::string want; };
    // Counters are converted from left to right, and the first bad one decides the outcome: "eth0:
    // 1 x" reports x although the line is also too short. The letters in columns 6 to 8 pass
    // unnoticed, but an x in column 13 is found. 18446744073709551616 is one above the largest
    // 64-bit value.
    const Row rows[] = {
        {"letters", "eth0: 12x 2 3 4 5 6 7 8 9 10 11 12 13",
         "strconv.ParseUint: parsing \"12x\": invalid syntax"},
        {"sent field", "eth0: 1 2 3 4 5 6 7 8 -9 10 11 12 13",
         "strconv.ParseUint: parsing \"-9\": invalid syntax"},
        {"too large", "eth0: 1 2 3 4 5 6 7 8 18446744073709551616 10 11 12 13",
         "strconv.ParseUint: parsing \"18446744073709551616\": value out of range"},
        {"bad field before the fields run out", "eth0: 1 x", "strconv.ParseUint: parsing \"x\": invalid syntax"},
        {"unread columns are not parsed, read ones are", "eth0: 1 2 3 4 5 a b c 9 10 11 12 x",
         "strconv.ParseUint: parsing \"x\": invalid syntax"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        // The valid lo line in front shows that an error discards the records parsed before it.
        auto got = parseNetDev(withHeadings({"lo: 0 0 0 0 0 0 0 0 0 0 0 0 0", r.line}));
        ASSERT_FALSE(got.ok());
        EXPECT_EQ(got.error().text, r.want);
    }
}

TEST(ParseNetDev, ShortInputIsUnexpected) {
    struct Row { const char* name; std::vector<std::string> lines; };
    const Row rows[] = {
        {"twelve fields", withHeadings({"eth0: 1 2 3 4 5 6 7 8 9 10 11 12"})},
        {"nothing after the colon", withHeadings({"eth0:"})},
        {"blanks after the colon", withHeadings({"eth0:    "})},
        {"one line", {kHead1}},
        {"empty file", {}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_THROW(parseNetDev(r.lines), UnexpectedFailure);
    }
}
