/*
 * Works out when the host booted by one of two routes chosen from the detected virtualization.
 * readBootTime picks the file, reads its lines and hands them to the matching parser, which
 * touches no file or clock itself. Read and parse errors are passed on unchanged, and neither
 * route falls back to the other.
 */
#include "hoststats/boot_time.h"

#include <chrono>
#include <cmath>

#include "core/fields.h"
#include "core/parse_number.h"
#include "hoststats/read_file.h"

namespace vesk::hoststats {

Result<std::uint64_t> parseBootTimeFromStat(const Lines& lines) {
    for (const auto& line : lines) {
        if (line.rfind("btime", 0) != 0) continue;
        auto fields = splitFields(line);
        if (fields.size() != 2) return Error{"wrong btime format"};
        auto n = parseI64(fields[1]);
        if (!n) return n.error();
        return static_cast<std::uint64_t>(n.value());
    }
    return Error{"could not find btime"};
}

Result<std::uint64_t> parseBootTimeFromUptime(const Lines& lines, std::int64_t now) {
    if (lines.size() != 1) return Error{"wrong uptime format"};
    auto fields = splitFields(lines.front());
    if (fields.empty()) return Error{"wrong uptime format"};
    auto up = parseDouble(fields.front());
    if (!up) return up.error();
    // "inf", "nan" and figures beyond 2^63 parse, but have no whole-second
    // count: converting them would be undefined.
    constexpr double limit = 9223372036854775808.0;  // 2^63
    // The test for finite figures is needed for "nan", which would pass both comparisons.
    if (!std::isfinite(up.value()) || up.value() >= limit || up.value() <= -limit) return Error{"wrong uptime format"};
    const auto whole = static_cast<std::int64_t>(up.value());  // fraction cut off
    // Unsigned arithmetic: wraps instead of overflowing.
    return static_cast<std::uint64_t>(now) - static_cast<std::uint64_t>(whole);
}

Result<std::uint64_t> readBootTime(const HostPaths& paths, const Virtualization& virt) {
    const bool containerGuest = virt.role == "guest" && (virt.system == "lxc" || virt.system == "docker");
    if (containerGuest) {
        auto lines = readLines(paths.procFile("uptime"));
        if (!lines) return lines.error();
        // The clock is read right after the uptime, to keep the two close. Both are cut to whole
        // seconds, so repeated calls can differ by a second.
        const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
        return parseBootTimeFromUptime(lines.value(), static_cast<std::int64_t>(now));
    }
    auto lines = readLines(paths.procFile("stat"));
    if (!lines) return lines.error();
    return parseBootTimeFromStat(lines.value());
}

}  // namespace vesk::hoststats
