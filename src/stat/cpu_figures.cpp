#include "stat/cpu_figures.h"

#include "stat/pair_by_name.h"

#include <cmath>

namespace vesk::stat {

namespace {

// 1 - idle / total, a finite value kept within 0..1. The times are seconds
// in doubles, so a window with nothing but idle time can round to an idle
// share a hair above 1 (a busy fraction of -2e-16), and a kernel whose idle
// counter stepped back can give one above 1. A value that is not finite
// stays as it is: a processor that did not move (0 / 0), or whose total
// did not move while its idle time did (an infinity), has no fraction at
// all, and the answer cannot be encoded.
double busyFraction(double idleDelta, double totalDelta) {
    const double busy = 1 - idleDelta / totalDelta;
    if (!std::isfinite(busy)) return busy;
    if (busy < 0) return 0;
    if (busy > 1) return 1;
    return busy;
}

}  // namespace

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
        single.push(busyFraction(idleDelta, totalDelta));
        idleSum += idleDelta;
        totalSum += totalDelta;
    }
    auto cpu = json::Value::map();
    cpu.set("multi", busyFraction(idleSum, totalSum));
    cpu.set("single", std::move(single));
    return cpu;
}

}  // namespace vesk::stat
