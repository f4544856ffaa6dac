// The swap record: swap space from the kernel's sysinfo call, paging
// activity from "vmstat".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/result.h"
#include "hoststats/host_paths.h"
#include "hoststats/read_file.h"

namespace vesk::hoststats {

struct SwapMemory {
    std::uint64_t total = 0, used = 0, free = 0;
    double usedPercent = 0;
    std::uint64_t sin = 0, sout = 0, pgIn = 0, pgOut = 0, pgFault = 0, pgMajFault = 0;

    bool operator==(const SwapMemory&) const = default;
};

// The swap figures of sysinfo, widened to 64 bits before they are
// multiplied (the fields are 32 bits wide on 32-bit hosts).
struct SwapSysinfo {
    std::uint64_t totalSwap = 0, freeSwap = 0, memUnit = 0;
};

// The record from the sysinfo figures and the lines of "vmstat" (no lines
// when the file cannot be read: the counters stay 0).
SwapMemory swapMemoryFrom(const SwapSysinfo& si, const Lines& vmstatLines);

// Calls sysinfo (its failure is the error, the system's text for errno) and
// reads "vmstat" under the proc root.
Result<SwapMemory> readSwapMemory(const HostPaths& paths);

}  // namespace vesk::hoststats
