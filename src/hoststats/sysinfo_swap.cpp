/*
 * Fills the swap record from two sources: the sysinfo call, whose failure ends the read, and the
 * paging counters, which may be absent. The arithmetic is kept apart from the system call, so it
 * can run on given figures.
 */
#include "hoststats/sysinfo_swap.h"

#include <cerrno>
#include <sys/sysinfo.h>

#include "core/errno_text.h"
#include "hoststats/read_file.h"
#include "hoststats/vmstat.h"

namespace vesk::hoststats {

SwapMemory swapMemoryFrom(const SwapSysinfo& si, const Lines& vmstatLines) {
    SwapMemory s;
    // sysinfo counts in units of mem_unit bytes: 2048 units of 4096 give 8388608.
    s.total = si.totalSwap * si.memUnit;
    s.free = si.freeSwap * si.memUnit;
    s.used = s.total - s.free;
    // Without swap the total is 0, and 0 / 0 would give NaN.
    s.usedPercent = s.total != 0 ? double(s.used) / double(s.total) * 100 : 0;
    const PagingCounters c = parseVmstat(vmstatLines);
    s.sin = c.sin;
    s.sout = c.sout;
    s.pgIn = c.pgIn;
    s.pgOut = c.pgOut;
    s.pgFault = c.pgFault;
    s.pgMajFault = c.pgMajFault;
    return s;
}

Result<SwapMemory> readSwapMemory(const HostPaths& paths) {
    struct sysinfo info {};
    if (::sysinfo(&info) != 0) return Error{errnoText(errno)};
    const SwapSysinfo si{std::uint64_t(info.totalswap), std::uint64_t(info.freeswap),
                         std::uint64_t(info.mem_unit)};
    // A missing counter file is no failure: the counters stay 0.
    return swapMemoryFrom(si, readLinesIfPresent(paths.procFile("vmstat")).value_or(Lines{}));
}

}  // namespace vesk::hoststats
