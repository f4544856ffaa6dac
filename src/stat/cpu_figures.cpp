#include "stat/cpu_figures.h"

#include "stat/pair_by_name.h"

namespace vesk::stat {

json::Value getCpuData(const std::vector<hoststats::CpuTimes>& first,
                       const std::vector<hoststats::CpuTimes>& second) {
    auto single = json::Value::list();
    std::get<json::List>(single.storage()).items.reserve(first.size());
    double idleSum = 0;
    double totalSum = 0;
    const auto after = counterparts(first, second);
    for (std::size_t i = 0; i < first.size(); ++i) {
        // A processor that went offline (or whose line did not parse) in
        // one reading has no figures for this window.
        if (!after[i]) continue;
        // Only idle is subtracted: iowait and steal count as busy time.
        const double idleDelta = after[i]->idle - first[i].idle;
        const double totalDelta = after[i]->total() - first[i].total();
        single.push(1 - idleDelta / totalDelta);
        idleSum += idleDelta;
        totalSum += totalDelta;
    }
    auto cpu = json::Value::map();
    cpu.set("multi", 1 - idleSum / totalSum);
    cpu.set("single", std::move(single));
    return cpu;
}

}  // namespace vesk::stat
