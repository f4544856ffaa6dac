/*
 * Pins the JSON text of the virtual memory and swap records: key names, key order, zeros that are
 * still written, and the error for a percentage JSON cannot hold.
 */
#include <gtest/gtest.h>

#include "stat/memory_json.h"

using namespace vesk;

namespace {

// A failed encoding comes back as plain text that matches no expected JSON, so the comparison
// itself fails and prints the reason.
std::string encoded(const json::Value& v) {
    auto text = json::encode(v);
    return text ? text.value() : "encode failed: " + text.error().text;
}

}  // namespace

TEST(MemoryJson, VirtualMemoryRecordKeepsItsOrder) {
    // Distinct values show which field lands under which name.
    const hoststats::VirtualMemory m{1, 2, 3, 4.5, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18,
                                     19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35};
    EXPECT_EQ(encoded(vesk::stat::virtualMemoryJson(m)),
              R"({"total":1,"available":2,"used":3,"usedPercent":4.5,"free":5,"active":6,"inactive":7,)"
              R"("wired":8,"laundry":9,"buffers":10,"cached":11,"writeback":12,"dirty":13,)"
              R"("writebacktmp":14,"shared":15,"slab":16,"sreclaimable":17,"sunreclaim":18,)"
              R"("pagetables":19,"swapcached":20,"commitlimit":21,"committedas":22,"hightotal":23,)"
              R"("highfree":24,"lowtotal":25,"lowfree":26,"swaptotal":27,"swapfree":28,"mapped":29,)"
              R"("vmalloctotal":30,"vmallocused":31,"vmallocchunk":32,"hugepagestotal":33,)"
              R"("hugepagesfree":34,"hugepagesize":35})");
}

TEST(MemoryJson, SwapRecordKeepsItsOrder) {
    // Filled by position, so the numbers follow the member order of the struct; moving a member
    // there shifts a value under another key here.
    const hoststats::SwapMemory s{1, 2, 3, 4.5, 5, 6, 7, 8, 9, 10};
    EXPECT_EQ(encoded(vesk::stat::swapMemoryJson(s)),
              R"({"total":1,"used":2,"free":3,"usedPercent":4.5,"sin":5,"sout":6,"pgin":7,"pgout":8,)"
              R"("pgfault":9,"pgmajfault":10})");
}

TEST(MemoryJson, ZerosAreWrittenAndNonFinitePercentFails) {
    EXPECT_EQ(encoded(vesk::stat::swapMemoryJson({})),
              R"({"total":0,"used":0,"free":0,"usedPercent":0,"sin":0,"sout":0,"pgin":0,"pgout":0,)"
              R"("pgfault":0,"pgmajfault":0})");
    hoststats::VirtualMemory empty;
    // Zero divided by zero gives NaN, which JSON has no number for; the encoder must return an
    // error, so the test calls it directly instead of through encoded().
    empty.usedPercent = 0.0 / 0.0;
    auto text = json::encode(vesk::stat::virtualMemoryJson(empty));
    ASSERT_FALSE(text.ok());
    EXPECT_EQ(text.error().text, "json: unsupported value: NaN");
}
