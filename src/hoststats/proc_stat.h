// Processor times from the kernel's "stat" file: one record per processor
// line, in seconds (ticks at the fixed rate of 100 per second).
#pragma once

#include <string>
#include <vector>

#include "hoststats/host_paths.h"
#include "hoststats/read_file.h"

namespace vesk::hoststats {

struct CpuTimes {
    std::string name;
    double user = 0, nice = 0, system = 0, idle = 0, iowait = 0, irq = 0, softirq = 0, steal = 0,
           guest = 0, guestNice = 0;

    // Busy plus idle time; guest time is already inside user and nice, so it
    // is left out. The order of the additions is fixed so that the same
    // counters always give the same bits.
    double total() const {
        return user + system + nice + iowait + irq + softirq + steal + idle;
    }

    bool operator==(const CpuTimes&) const = default;
};

// Lines of "stat" -> one record per processor line after the first (the
// sum over all processors), up to the first line not starting with "cpu".
// A line with a column that does not parse is left out. Throws
// UnexpectedFailure for a line of fewer than 8 fields whose fields up to
// the missing one all parse.
std::vector<CpuTimes> parseCpuTimes(const Lines& lines);

// Reads "stat" under the proc root. Never an error: a missing file gives an
// empty list.
std::vector<CpuTimes> readCpuTimes(const HostPaths& paths);

}  // namespace vesk::hoststats
