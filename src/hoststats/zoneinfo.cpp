/*
 * Adds up the low watermarks of all zones; an unreadable file gives nullopt, which keeps it
 * distinct from a sum of 0.
 */
#include "hoststats/zoneinfo.h"

#include "core/fields.h"
#include "core/parse_number.h"
#include "hoststats/read_file.h"

namespace vesk::hoststats {

std::uint64_t sumZoneLowPages(const Lines& lines) {
    std::uint64_t sum = 0;
    for (const auto& line : lines) {
        const auto fields = splitFields(line);
        // The emptiness test guards fields[0]. Lines "low 14" and "low 20" add up to 34.
        if (fields.empty() || fields[0].substr(0, 3) != "low") continue;
        if (fields.size() < 2) continue;
        auto p = parseU64(fields[1]);
        if (p) sum += p.value();
    }
    return sum;
}

std::optional<std::uint64_t> readZoneLowPages(const HostPaths& paths) {
    auto lines = readLinesIfPresent(paths.procFile("zoneinfo"));
    if (!lines) return std::nullopt;
    return sumZoneLowPages(*lines);
}

}  // namespace vesk::hoststats
