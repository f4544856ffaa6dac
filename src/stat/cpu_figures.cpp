#include "stat/cpu_figures.h"

#include "core/unexpected.h"

namespace vesk::stat {

json::Value getCpuData(const std::vector<hoststats::CpuTimes>& first,
                       const std::vector<hoststats::CpuTimes>& second) {
    auto single = json::Value::list();
    std::get<json::List>(single.storage()).items.reserve(first.size());
    double idleSum = 0;
    double totalSum = 0;
    for (std::size_t i = 0; i < first.size(); ++i) {
        requireIndex(i, second.size());
        // Only idle is subtracted: iowait and steal count as busy time.
        const double idleDelta = second[i].idle - first[i].idle;
        const double totalDelta = second[i].total() - first[i].total();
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
