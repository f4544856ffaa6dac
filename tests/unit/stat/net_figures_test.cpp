/*
 * Feeds pairs of interface readings to getNetData and compares the encoded result as one text.
 * Totals come from the second reading, and deltas are the growth between the two readings, doubled
 * into a rate per second because they lie half a second apart. The rows cover counters that
 * restart, wrap or stand still, interfaces that come, go, repeat or change places, and the sums
 * over interfaces, which leave out lo.
 */
#include <gtest/gtest.h>

#include "stat/net_figures.h"

using namespace vesk;
using vesk::hoststats::NetDevLine;

namespace {

// Takes received bytes before sent bytes, the same order as "in" and "out" in the expected texts.
NetDevLine dev(const char* name, std::uint64_t in, std::uint64_t out) {
    NetDevLine l;
    l.name = name;
    l.bytesRecv = in;
    l.bytesSent = out;
    l.packetsRecv = 99;  // only bytes feed the figures
    return l;
}

// An encoding error becomes part of the compared text, so a failing row shows its cause.
std::string encoded(const json::Value& v) {
    auto text = json::encode(v);
    return text ? text.value() : "encode failed: " + text.error().text;
}

}  // namespace

TEST(GetNetData, Figures) {
    struct Row {
        const char* name;
        // The two readings in the order they were taken; swapping them would turn growth into a
        // counter that went down.
        std::vector<NetDevLine> first, second;
        std::string want;
    };
    // In the first row 6000 - 5000 = 1000 bytes in half a second give 2000. After a drop from
    // 4294967000 to 300 the growth counts as 300, giving 600. Devices come out sorted by byte
    // value, so "Lo" stands before "lo". For a repeated eth0 growing by 1 and 2, the sum is 3,
    // doubled to 6, while the listed entry shows only the last one's 4. In the wrap row 2^64-1
    // plus 2 leaves 1, so the summed delta is 2, yet device a alone is doubled as a floating-point
    // number and exceeds 64 bits.
    const Row rows[] = {
        {"rate over half a second",
         {dev("eth0", 5000, 7000)},
         {dev("eth0", 6000, 7500)},
         R"({"delta":{"in":2000,"out":1000},"devices":{"eth0":{"delta":{"in":2000,"out":1000},"total":{"in":6000,"out":7500}}},"total":{"in":6000,"out":7500}})"},
        {"counter went down: restarted from 0, its delta is the second value",
         {dev("eth0", 5, 4000000000)},
         {dev("eth0", 4, 100)},
         R"({"delta":{"in":8,"out":200},"devices":{"eth0":{"delta":{"in":8,"out":200},"total":{"in":4,"out":100}}},"total":{"in":4,"out":100}})"},
        {"32-bit driver counter wrapped",
         {dev("wan", 4294967000, 0)},
         {dev("wan", 300, 0)},
         R"({"delta":{"in":600,"out":0},"devices":{"wan":{"delta":{"in":600,"out":0},"total":{"in":300,"out":0}}},"total":{"in":300,"out":0}})"},
        {"counter that stood still keeps a delta of 0",
         {dev("eth0", UINT64_MAX, 7)},
         {dev("eth0", UINT64_MAX, 7)},
         R"({"delta":{"in":0,"out":0},"devices":{"eth0":{"delta":{"in":0,"out":0},"total":{"in":18446744073709551615,"out":7}}},"total":{"in":18446744073709551615,"out":7}})"},
        {"lo listed but not summed; lo0 and Lo summed",
         {dev("lo", 0, 0), dev("lo0", 0, 0), dev("Lo", 0, 0)},
         {dev("lo", 100, 100), dev("lo0", 1, 2), dev("Lo", 3, 4)},
         R"({"delta":{"in":8,"out":12},"devices":{"Lo":{"delta":{"in":6,"out":8},"total":{"in":3,"out":4}},"lo":{"delta":{"in":200,"out":200},"total":{"in":100,"out":100}},"lo0":{"delta":{"in":2,"out":4},"total":{"in":1,"out":2}}},"total":{"in":4,"out":6}})"},
        {"headings only", {}, {},
         R"({"delta":{"in":0,"out":0},"devices":{},"total":{"in":0,"out":0}})"},
        {"a repeated name replaces the earlier entry, both summed",
         {dev("eth0", 0, 0), dev("eth0", 0, 0)},
         {dev("eth0", 1, 1), dev("eth0", 2, 2)},
         R"({"delta":{"in":6,"out":6},"devices":{"eth0":{"delta":{"in":4,"out":4},"total":{"in":2,"out":2}}},"total":{"in":3,"out":3}})"},
        {"paired by name: one gone from the middle is left out",
         {dev("a", 10, 10), dev("b", 20, 20), dev("c", 30, 30)},
         {dev("a", 11, 11), dev("c", 31, 31)},
         R"({"delta":{"in":4,"out":4},"devices":{"a":{"delta":{"in":2,"out":2},"total":{"in":11,"out":11}},"c":{"delta":{"in":2,"out":2},"total":{"in":31,"out":31}}},"total":{"in":42,"out":42}})"},
        {"one added: listed with delta 0, its totals summed",
         {dev("eth0", 1000, 500)},
         {dev("veth9", 70, 80), dev("eth0", 1100, 600)},
         R"({"delta":{"in":200,"out":200},"devices":{"eth0":{"delta":{"in":200,"out":200},"total":{"in":1100,"out":600}},"veth9":{"delta":{"in":0,"out":0},"total":{"in":70,"out":80}}},"total":{"in":1170,"out":680}})"},
        {"same names in another order",
         {dev("b", 20, 0), dev("a", 10, 0)},
         {dev("a", 15, 0), dev("b", 21, 0)},
         R"({"delta":{"in":12,"out":0},"devices":{"a":{"delta":{"in":10,"out":0},"total":{"in":15,"out":0}},"b":{"delta":{"in":2,"out":0},"total":{"in":21,"out":0}}},"total":{"in":36,"out":0}})"},
        {"a repeated name pairs its occurrences in order",
         {dev("eth0", 10, 0), dev("eth0", 20, 0)},
         {dev("x", 5, 0), dev("eth0", 11, 0), dev("eth0", 22, 0)},
         R"({"delta":{"in":6,"out":0},"devices":{"eth0":{"delta":{"in":4,"out":0},"total":{"in":22,"out":0}},"x":{"delta":{"in":0,"out":0},"total":{"in":5,"out":0}}},"total":{"in":38,"out":0}})"},
        {"sums wrap at 2^64 before conversion",
         {dev("a", 0, 0), dev("b", 0, 0)},
         {dev("a", UINT64_MAX, 0), dev("b", 2, 0)},
         R"({"delta":{"in":2,"out":0},"devices":{"a":{"delta":{"in":36893488147419103000,"out":0},"total":{"in":18446744073709551615,"out":0}},"b":{"delta":{"in":4,"out":0},"total":{"in":2,"out":0}}},"total":{"in":1,"out":0}})"},
    };
    for (const auto& r : rows) {
        // The rows share one expectation, so the trace tells which of them failed.
        SCOPED_TRACE(r.name);
        EXPECT_EQ(encoded(vesk::stat::getNetData(r.first, r.second)), r.want);
    }
}

