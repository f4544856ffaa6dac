#include "hoststats/proc_stat.h"

#include <string_view>

#include "core/fields.h"
#include "core/parse_number.h"
#include "core/unexpected.h"
#include "hoststats/read_file.h"

namespace vesk::hoststats {

namespace {

// The kernel writes processor times in ticks of this rate; it is not asked
// from the system (sysconf) because the kernel's USER_HZ is fixed at 100.
constexpr double kTicksPerSecond = 100;

// One processor line, or false when one of its columns does not parse.
bool parseCpuLine(std::string_view line, CpuTimes& out) {
    const auto fields = splitFields(line);
    double* const required[] = {&out.user, &out.nice,   &out.system, &out.idle,
                                &out.iowait, &out.irq, &out.softirq};
    double* const optional[] = {&out.steal, &out.guest, &out.guestNice};

    std::size_t i = 1;
    for (double* slot : required) {
        // Columns are checked one after another, so a line that already
        // failed to parse is dropped before its length matters.
        requireIndex(i, fields.size());
        auto p = parseDouble(fields[i++]);
        if (!p) return false;
        *slot = p.value();
    }
    for (double* slot : optional) {
        if (i >= fields.size()) break;
        auto p = parseDouble(fields[i++]);
        if (!p) return false;
        *slot = p.value();
    }
    out.name.assign(fields[0]);
    for (double* slot : required) *slot /= kTicksPerSecond;
    for (double* slot : optional) *slot /= kTicksPerSecond;
    return true;
}

}  // namespace

std::vector<CpuTimes> parseCpuTimes(const Lines& lines) {
    std::vector<CpuTimes> out;
    if (lines.size() < 2) return out;
    for (std::size_t k = 1; k < lines.size(); ++k) {
        std::string_view line = lines[k];
        if (line.substr(0, 3) != "cpu") break;
        CpuTimes t;
        if (parseCpuLine(line, t)) out.push_back(std::move(t));
    }
    return out;
}

std::vector<CpuTimes> readCpuTimes(const HostPaths& paths) {
    auto lines = readLines(paths.procFile("stat"));
    if (!lines) return {};
    return parseCpuTimes(lines.value());
}

}  // namespace vesk::hoststats
