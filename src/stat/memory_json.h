// The memory and swap records as JSON records: members in their declared
// order, every member present also when it is 0.
#pragma once

#include "hoststats/meminfo.h"
#include "hoststats/sysinfo_swap.h"
#include "json/json.h"

namespace vesk::stat {

json::Value virtualMemoryJson(const hoststats::VirtualMemory& m);
json::Value swapMemoryJson(const hoststats::SwapMemory& s);

}  // namespace vesk::stat
