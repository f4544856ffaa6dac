// The kernel-file parsers on arbitrary text: none may crash or read out of
// bounds, and the only exception is UnexpectedFailure where a reader is
// allowed to throw it. Run under the sanitizers to see the bounds.
#include <gtest/gtest.h>

#include <random>

#include "core/unexpected.h"
#include "hoststats/meminfo.h"
#include "hoststats/net_dev.h"
#include "hoststats/proc_stat.h"
#include "hoststats/vmstat.h"
#include "hoststats/zoneinfo.h"

using namespace vesk;
using namespace vesk::hoststats;

namespace {

// Lines glued from pieces that the parsers look for, so the generated text
// reaches their branches rather than failing at the first byte.
std::vector<std::string> garbageLines(std::mt19937& rng) {
    static const char* const pieces[] = {
        "cpu", "cpu0", "lo", "eth0", ":", "::", " ", "\t", "  ", "", "0", "1", "12", "18446744073709551616",
        "-1", "x", " kB", "kB", "low", "MemTotal", "MemAvailable", "Active(file)", "Inactive(file)",
        "SReclaimable", "HugePages_Total", "pswpin", "pgfault", "1e3", "nan", "\xff", "\r", "\x00"};
    constexpr std::size_t kPieces = sizeof pieces / sizeof pieces[0];
    std::vector<std::string> lines(rng() % 6);
    for (auto& line : lines) {
        const unsigned n = rng() % 20;
        for (unsigned k = 0; k < n; ++k) {
            const char* p = pieces[rng() % kPieces];
            line.append(p, *p == '\0' && k % 2 ? 1 : std::char_traits<char>::length(p));
        }
    }
    return lines;
}

}  // namespace

TEST(GarbageInput, ParsersStayInBounds) {
    std::mt19937 rng(20240611);
    for (int i = 0; i < 3000; ++i) {
        const auto lines = garbageLines(rng);
        try { parseCpuTimes(lines); } catch (const UnexpectedFailure&) {}
        try { (void)parseNetDev(lines); } catch (const UnexpectedFailure&) {}
        EXPECT_NO_THROW({
            auto f = parseMeminfo(lines);
            if (f) finishVirtualMemory(f.value(), sumZoneLowPages(lines), 4096);
            parseVmstat(lines);
        });
    }
}
