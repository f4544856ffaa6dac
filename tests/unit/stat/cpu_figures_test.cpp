/*
 * Checks the load fractions worked out from two readings of the kernel's tick counters, by
 * comparing the encoded JSON text. Each table row holds the processor lines of an earlier and a
 * later reading; they are parsed, handed to the calculation together, and the result is encoded.
 * One table covers figures that end up between 0 and 1, the other covers divisions by zero, where
 * the result exists but encoding it has to fail.
 */
#include <gtest/gtest.h>

#include "hoststats/proc_stat.h"
#include "stat/cpu_figures.h"

using namespace vesk;
using vesk::hoststats::parseCpuTimes;

namespace {

// A processor reading as the kernel writes it (first line: the sum).
std::vector<hoststats::CpuTimes> reading(std::vector<std::string> cpuLines) {
    // The sum line is zero in both readings, yet rows expect a nonzero "multi", so that figure has
    // to come from the processor lines. Taken from this line it would be 0/0 everywhere.
    cpuLines.insert(cpuLines.begin(), "cpu  0 0 0 0 0 0 0 0 0 0");
    return parseCpuTimes(cpuLines);
}

// A failed encode becomes ordinary text, so a row that expects figures reports the reason as a
// mismatch instead of reading a value that is not there.
std::string encoded(const json::Value& v) {
    auto text = json::encode(v);
    return text ? text.value() : "encode failed: " + text.error().text;
}

}  // namespace

TEST(GetCpuData, Figures) {
    struct Row {
        const char* name;
        std::vector<std::string> first, second;
        std::string want;
    };
    // In the first row cpu0 advances 50 ticks, 30 of them idle: 1 - 30/50 = 0.4. cpu1 advances 50
    // with 10 idle: 0.8. Together that is 1 - 40/100 = 0.6. The long digits are the rounding of
    // sums taken in seconds; the second row has the same advances from zero and gives the short
    // ones, so a change in the order of additions shows up here.
    const Row rows[] = {
        // Seconds (ticks / 100) in double precision, in the fixed order.
        {"the very digits",
         {"cpu0 100 0 100 800 0 0 0 0 0 0", "cpu1 200 0 50 750 0 0 0 0 0 0"},
         {"cpu0 110 0 110 830 0 0 0 0 0 0", "cpu1 240 0 50 760 0 0 0 0 0 0"},
         R"({"multi":0.5999999999999996,"single":[0.3999999999999986,0.8000000000000007]})"},
        {"same advances from zero",
         {"cpu0 0 0 0 0 0 0 0 0 0 0", "cpu1 0 0 0 0 0 0 0 0 0 0"},
         {"cpu0 10 0 10 30 0 0 0 0 0 0", "cpu1 40 0 0 10 0 0 0 0 0 0"},
         R"({"multi":0.6,"single":[0.4,0.8]})"},
        {"guest columns ignored",
         {"cpu0 0 0 0 0 0 0 0 0 0 0", "cpu1 0 0 0 0 0 0 0 0 0 0"},
         {"cpu0 10 0 10 30 0 0 0 0 70 80", "cpu1 40 0 0 10 0 0 0 0 90 5"},
         R"({"multi":0.6,"single":[0.4,0.8]})"},
        {"iowait, irq, softirq and steal are busy",
         {"cpu0 0 0 0 0 0 0 0 0", "cpu1 0 0 0 0 0 0 0 0"},
         {"cpu0 0 0 0 25 25 0 0 0", "cpu1 0 0 0 10 0 10 10 20"},
         R"({"multi":0.65,"single":[0.5,0.8]})"},
        {"extra processors of the second reading ignored",
         {"cpu0 0 0 0 0 0 0 0"},
         {"cpu0 10 0 0 10 0 0 0", "cpu1 5 5 5 5 5 5 5"},
         R"({"multi":0.5,"single":[0.5]})"},
        {"paired by label: a line dropped from the first reading shifts nothing",
         {"cpu0 0 0 0 0 0 0 0", "cpu1 x 0 0 0 0 0 0", "cpu2 0 0 0 0 0 0 0"},
         {"cpu0 50 0 0 50 0 0 0", "cpu1 0 0 0 100 0 0 0", "cpu2 10 0 0 30 0 0 0"},
         R"({"multi":0.4285714285714285,"single":[0.5,0.2500000000000001]})"},
        {"a processor gone from the second reading is left out",
         {"cpu0 0 0 0 0 0 0 0", "cpu1 0 0 0 0 0 0 0", "cpu2 0 0 0 0 0 0 0"},
         {"cpu0 50 0 0 50 0 0 0", "cpu2 10 0 0 30 0 0 0"},
         R"({"multi":0.4285714285714285,"single":[0.5,0.2500000000000001]})"},
        {"the very digits with a processor added in the middle",
         {"cpu0 100 0 100 800 0 0 0 0 0 0", "cpu1 200 0 50 750 0 0 0 0 0 0"},
         {"cpu0 110 0 110 830 0 0 0 0 0 0", "cpu7 1 1 1 1 1 1 1 1 1 1", "cpu1 240 0 50 760 0 0 0 0 0 0"},
         R"({"multi":0.5999999999999996,"single":[0.3999999999999986,0.8000000000000007]})"},
        // Only idle advances (5 -> 12 ticks); summed in seconds, the idle
        // share rounds to just above 1: a fraction of -2.2e-16 unbounded.
        {"a window of idle time alone is 0, not a hair below",
         {"cpu0 1 0 1 5 0 0 0 0 0 0"},
         {"cpu0 1 0 1 12 0 0 0 0 0 0"},
         R"({"multi":0,"single":[0]})"},
        {"an idle counter that stepped back gives 1, not more",
         {"cpu0 0 0 0 100 0 0 0"},
         {"cpu0 50 0 0 90 0 0 0"},
         R"({"multi":1,"single":[1]})"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(encoded(vesk::stat::getCpuData(reading(r.first), reading(r.second))), r.want);
    }
}

TEST(GetCpuData, FiguresThatAreNotFiniteCannotBeEncoded) {
    struct Row { const char* name; std::vector<std::string> first, second; const char* want; };
    // With no advance in the total, a fraction is 0/0 or something over 0. The limits of 0 and 1
    // seen in the table above must not turn these into ordinary figures. In the first row there is
    // no single processor, so the NaN can only come from "multi".
    const Row rows[] = {
        {"no processors", {}, {}, "NaN"},
        {"counters did not move", {"cpu0 1 2 3 4 5 6 7"}, {"cpu0 1 2 3 4 5 6 7"}, "NaN"},
        {"no processor in both readings", {"cpu0 1 2 3 4 5 6 7"}, {"cpu1 2 3 4 5 6 7 8"}, "NaN"},
        // The total stood still while the idle time moved: 1 - 10/0, 1 + 10/0.
        {"idle up, total still", {"cpu0 20 0 0 10 0 0 0 0 0 0"}, {"cpu0 10 0 0 20 0 0 0 0 0 0"}, "-Inf"},
        {"idle down, total still", {"cpu0 10 0 0 20 0 0 0 0 0 0"}, {"cpu0 20 0 0 10 0 0 0 0 0 0"}, "+Inf"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        auto text = json::encode(vesk::stat::getCpuData(reading(r.first), reading(r.second)));
        ASSERT_FALSE(text.ok());
        EXPECT_EQ(text.error().text, std::string("json: unsupported value: ") + r.want);
    }
}

