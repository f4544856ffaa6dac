/*
 * Checks the two sources of the swap figures: parseVmstat picks six paging counters out of vmstat
 * lines, and swapMemoryFrom joins them with the sizes from sysinfo. Both work on literal input, so
 * the running machine's swap plays no part.
 */
#include <gtest/gtest.h>

#include "hoststats/sysinfo_swap.h"
#include "hoststats/vmstat.h"

using namespace vesk::hoststats;

TEST(ParseVmstat, CountersTimes4096) {
    struct Row { const char* name; std::vector<std::string> lines; PagingCounters want; };
    // The counters are expected in the order sin, sout, pgIn, pgOut, pgFault, pgMajFault, unlike
    // the lines: pswpin 5 gives the leading 5 * 4096 = 20480.
    const Row rows[] = {
        {"all six", {"nr_free_pages 100", "pgpgin 1", "pgpgout 2", "pswpin 5", "pswpout 3", "pgfault 10", "pgmajfault 4"},
         {20480, 12288, 4096, 8192, 40960, 16384}},
        {"missing file", {}, {}},
        {"bad value leaves the counter", {"pswpin 5", "pswpin x"}, {20480, 0, 0, 0, 0, 0}},
        {"later line overwrites", {"pswpin 5", "pswpin 6"}, {24576, 0, 0, 0, 0, 0}},
        {"name compared exactly", {"PSWPIN 5", "pswpin: 5", "pswpinx 5"}, {}},
        {"short and empty lines", {"pswpin", "", "pgfault 10 extra"}, {0, 0, 0, 0, 40960, 0}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(parseVmstat(r.lines), r.want);
    }
}

TEST(SwapMemoryFrom, SysinfoFigures) {
    struct Row { const char* name; SwapSysinfo si; SwapMemory want; };
    // The input is total, free and unit: 1000 and 250 units of 4096 bytes leave 3072000 bytes
    // used, 75 percent. A total of 0 gives 0 percent, not 0/0.
    const Row rows[] = {
        {"no swap", {0, 0, 1}, {}},
        {"quarter free", {1000, 250, 4096}, {4096000, 3072000, 1024000, 75}},
        // A 32-bit host's fields times its unit must not wrap at 32 bits.
        {"beyond 32 bits", {0xFFFFFFFFu, 0xFFFFFFFFu, 4096}, {17592186040320, 0, 17592186040320, 0}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(swapMemoryFrom(r.si, {}), r.want);
    }
}

TEST(SwapMemoryFrom, CountersFromVmstat) {
    const auto got = swapMemoryFrom({8, 8, 1}, {"pswpin 5", "pgfault 10"});
    SwapMemory want{8, 0, 8, 0, 20480, 0, 0, 0, 40960, 0};
    EXPECT_EQ(got, want);
}
