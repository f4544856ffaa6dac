#include "stat/get_stat.h"

#include "hoststats/host_info.h"
#include "hoststats/meminfo.h"
#include "hoststats/net_dev.h"
#include "hoststats/proc_stat.h"
#include "hoststats/sysinfo_swap.h"
#include "stat/cpu_figures.h"
#include "stat/disk.h"
#include "stat/host_json.h"
#include "stat/memory_json.h"
#include "stat/net_figures.h"
#include "stat/sampling_window.h"

namespace vesk::stat {

Result<json::Value> GetStat() {
    // The window starts before the first readings, so the half second is
    // measured from the first sample, not from the end of the reads.
    SamplingWindow window;
    json::Value snapshot = json::Value::map();
    snapshot.set("walled", false);

    auto cpuFirst = hoststats::readCpuTimes();
    auto netFirst = hoststats::readNetDev();
    if (!netFirst) return netFirst.error();  // no wait: the window is abandoned

    window.wait();

    auto cpuSecond = hoststats::readCpuTimes();
    auto netSecond = hoststats::readNetDev();
    if (!netSecond) return netSecond.error();

    auto virtualMemory = hoststats::readVirtualMemory();
    if (!virtualMemory) return virtualMemory.error();
    auto swapMemory = hoststats::readSwapMemory();
    if (!swapMemory) return swapMemory.error();

    json::Value mem = json::Value::map();
    mem.set("virtual", virtualMemoryJson(virtualMemory.value()));
    mem.set("swap", swapMemoryJson(swapMemory.value()));
    snapshot.set("mem", std::move(mem));
    snapshot.set("cpu", getCpuData(cpuFirst, cpuSecond));
    snapshot.set("net", getNetData(netFirst.value(), netSecond.value()));

    auto host = hoststats::readHostInfo();
    if (!host) return host.error();
    snapshot.set("host", hostInfoJson(host.value()));

    getDiskData(snapshot);
    getAllPartitionsData(snapshot);
    return snapshot;
}

}  // namespace vesk::stat
