#include <gtest/gtest.h>

#include "core/unexpected.h"
#include "hoststats/proc_stat.h"

using namespace vesk;
using namespace vesk::hoststats;

namespace {

// A record from tick counts, divided by the kernel's 100 ticks per second.
CpuTimes ticks(const char* name, std::vector<double> t) {
    t.resize(10, 0);
    return {name, t[0] / 100, t[1] / 100, t[2] / 100, t[3] / 100, t[4] / 100,
            t[5] / 100, t[6] / 100, t[7] / 100, t[8] / 100, t[9] / 100};
}

const std::string kSum = "cpu  1 2 3 4 5 6 7 8 9 10";

}  // namespace

TEST(ParseCpuTimes, Lines) {
    struct Row { const char* name; std::vector<std::string> lines; std::vector<CpuTimes> want; };
    const Row rows[] = {
        {"all eleven columns", {kSum, "cpu0 100 1 200 800 5 6 7 8 9 10"},
         {ticks("cpu0", {100, 1, 200, 800, 5, 6, 7, 8, 9, 10})}},
        {"eight fields: steal and guest 0", {kSum, "cpu0 1 2 3 4 5 6 7"},
         {ticks("cpu0", {1, 2, 3, 4, 5, 6, 7})}},
        {"nine fields: guest 0", {kSum, "cpu0 1 2 3 4 5 6 7 8"},
         {ticks("cpu0", {1, 2, 3, 4, 5, 6, 7, 8})}},
        {"columns beyond the eleventh ignored", {kSum, "cpu0 1 2 3 4 5 6 7 8 9 10 11 12"},
         {ticks("cpu0", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10})}},
        {"tabs and runs of blanks", {kSum, "cpu3\t1  2 3 4 5 6 7"}, {ticks("cpu3", {1, 2, 3, 4, 5, 6, 7})}},
        {"non-numeric line dropped, later ones move up",
         {kSum, "cpu0 1 2 3 4 5 6 7", "cpu1 1 x 3 4 5 6 7", "cpu2 9 2 3 4 5 6 7"},
         {ticks("cpu0", {1, 2, 3, 4, 5, 6, 7}), ticks("cpu2", {9, 2, 3, 4, 5, 6, 7})}},
        {"bad optional column drops the line", {kSum, "cpu0 1 2 3 4 5 6 7 8 9 -"}, {}},
        {"short line whose earlier field failed is dropped", {kSum, "cpu0 1 x 3"}, {}},
        {"stops at the first non-cpu line", {kSum, "cpu0 1 2 3 4 5 6 7", "intr 5", "cpu1 1 2 3 4 5 6 7"},
         {ticks("cpu0", {1, 2, 3, 4, 5, 6, 7})}},
        {"leading blank is no cpu line", {kSum, " cpu0 1 2 3 4 5 6 7"}, {}},
        {"only the sum line", {kSum}, {}},
        {"empty file", {}, {}},
        {"second line not a processor", {kSum, "", "cpu0 1 2 3 4 5 6 7"}, {}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(parseCpuTimes(r.lines), r.want);
    }
}

TEST(ParseCpuTimes, LineTooShortIsUnexpected) {
    struct Row { const char* name; std::string line; };
    const Row rows[] = {
        {"seven fields", "cpu0 1 2 3 4 5 6"},
        {"name only", "cpu0"},
        {"bare cpu", "cpu"},
        {"after a good line", "cpu1 1 2"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_THROW(parseCpuTimes({kSum, "cpu0 1 2 3 4 5 6 7", r.line}), UnexpectedFailure);
    }
}

// Figures whose sum depends on the order of the additions, parsed at run
// time: in the fixed order (user, system, nice, iowait, irq, softirq,
// steal, idle) they give 8.43; in the order of the columns,
// 8.429999999999998. Guest time (5 s twice) is already inside user and nice.
TEST(CpuTimes, TotalAddsInItsFixedOrderWithoutGuest) {
    const auto cpus = parseCpuTimes({kSum, "cpu0 3 1 10 11 1 777 3 37 500 500"});
    ASSERT_EQ(cpus.size(), 1u);
    EXPECT_EQ(cpus[0].total(), 8.43);
}
