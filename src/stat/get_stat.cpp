#include "stat/get_stat.h"

#include "hoststats/host_info.h"
#include "hoststats/meminfo.h"
#include "hoststats/net_dev.h"
#include "hoststats/proc_stat.h"
#include "hoststats/sysinfo_swap.h"
#include "stat/bounded_usage.h"
#include "stat/cpu_figures.h"
#include "stat/host_json.h"
#include "stat/memory_json.h"
#include "stat/net_figures.h"
#include "stat/sampling_window.h"

namespace vesk::stat {

Result<json::Value> GetStat(const StatSources& sources) {
    json::Value snapshot = json::Value::map();
    snapshot.set("walled", false);

    auto cpuFirst = hoststats::readCpuTimes(sources.first);
    auto netFirst = hoststats::readNetDev(sources.first);
    if (!netFirst) return netFirst.error();  // no wait: the window is abandoned

    sources.wait();

    const hoststats::HostPaths& paths = sources.second;
    auto cpuSecond = hoststats::readCpuTimes(paths);
    auto netSecond = hoststats::readNetDev(paths);
    if (!netSecond) return netSecond.error();

    auto virtualMemory = hoststats::readVirtualMemory(paths);
    if (!virtualMemory) return virtualMemory.error();
    auto swapMemory = hoststats::readSwapMemory(paths);
    if (!swapMemory) return swapMemory.error();

    json::Value mem = json::Value::map();
    mem.set("virtual", virtualMemoryJson(virtualMemory.value()));
    mem.set("swap", swapMemoryJson(swapMemory.value()));
    snapshot.set("mem", std::move(mem));
    snapshot.set("cpu", getCpuData(cpuFirst, cpuSecond));
    snapshot.set("net", getNetData(netFirst.value(), netSecond.value()));

    auto host = hoststats::readHostInfo(paths);
    if (!host) return host.error();
    snapshot.set("host", hostInfoJson(host.value()));

    // After the second readings, so that a long mount table never
    // stretches the window the rates are measured over.
    getDiskAndPartitionsData(snapshot, paths, sources.usage, sources.lines);
    return snapshot;
}

Result<json::Value> GetStat() {
    // The window starts before the first readings, so the half second is
    // measured from the first sample, not from the end of the reads.
    const SamplingWindow window;
    const auto paths = hoststats::HostPaths::fromEnvironment();
    return GetStat({paths, paths, [&window] { window.wait(); }, hostUsage(), standardOutput()});
}

}  // namespace vesk::stat
