/*
 * Checks sumZoneLowPages against a table of zoneinfo lines, each row with its expected sum.
 */
#include <gtest/gtest.h>

#include "hoststats/zoneinfo.h"

using namespace vesk::hoststats;

// The first row gives 41 + 7 = 48: "min" and "high" don't count. A value that is no unsigned
// number adds 0, and the sum is unsigned, so 2^64 - 1 plus 2 is 1.
TEST(SumZoneLowPages, Lines) {
    struct Row { const char* name; std::vector<std::string> lines; std::uint64_t want; };
    const Row rows[] = {
        {"one low line per zone",
         {"Node 0, zone      DMA", "  pages free     3977", "        min      33", "        low      41",
          "        high     49", "Node 0, zone   Normal", "        low      7"},
         48},
        {"bad value adds 0", {"low 5", "low x", "low -1"}, 5},
        {"low without a value adds 0", {"low", "low 2"}, 2},
        {"any first field beginning with low", {"lowest 4", "  low 1", "below 9"}, 5},
        {"empty lines", {"", "   ", "low 3"}, 3},
        {"wraps at 2^64", {"low 18446744073709551615", "low 2"}, 1},
        {"no lines", {}, 0},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(sumZoneLowPages(r.lines), r.want);
    }
}
