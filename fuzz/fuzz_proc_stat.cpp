// Processor times from "stat". UnexpectedFailure (a short processor line)
// is an allowed outcome; any other exception escapes and is a finding.
#include <cmath>
#include <cstdlib>

#include "core/unexpected.h"
#include "fuzz_lines.h"
#include "hoststats/proc_stat.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto lines = vesk::fuzz::asLines(data, size);
    try {
        auto times = vesk::hoststats::parseCpuTimes(lines);
        if (times.size() + 1 > lines.size() && !times.empty()) std::abort();
        for (const auto& t : times)
            if (t.name.rfind("cpu", 0) != 0) std::abort();
    } catch (const vesk::UnexpectedFailure&) {
    }
    return 0;
}
