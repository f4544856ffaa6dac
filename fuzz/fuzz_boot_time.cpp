// Boot time from the btime line of "stat" and from "uptime", the latter at
// a fixed and at the extreme current times.
#include <cstdlib>
#include <limits>

#include "fuzz_lines.h"
#include "hoststats/boot_time.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto lines = vesk::fuzz::asLines(data, size);
    auto s = vesk::hoststats::parseBootTimeFromStat(lines);
    if (!s && s.error().text.empty()) std::abort();
    for (std::int64_t now : {std::int64_t(1700000000), std::int64_t(0), std::numeric_limits<std::int64_t>::min(),
                             std::numeric_limits<std::int64_t>::max()}) {
        auto u = vesk::hoststats::parseBootTimeFromUptime(lines, now);
        if (!u && u.error().text.empty()) std::abort();
    }
    return 0;
}
