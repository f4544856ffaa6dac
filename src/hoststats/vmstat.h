// Paging counters from the kernel's "vmstat" file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "hoststats/read_file.h"

namespace vesk::hoststats {

// The six counters the swap record shows, each × 4096 (a fixed factor, not
// the page size; it applies to the fault counts too).
struct PagingCounters {
    std::uint64_t sin = 0, sout = 0, pgIn = 0, pgOut = 0, pgFault = 0, pgMajFault = 0;

    bool operator==(const PagingCounters&) const = default;
};

// Lines of "vmstat" -> counters. A value that does not parse leaves its
// counter unchanged; a later line overwrites an earlier one.
PagingCounters parseVmstat(const Lines& lines);

}  // namespace vesk::hoststats
