// The moment the system booted, in seconds since the epoch: from the btime
// line of the proc root's "stat", or, inside lxc and docker guests (whose
// "stat" shows the outer host's boot), from the proc root's "uptime".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/result.h"
#include "hoststats/host_paths.h"
#include "hoststats/read_file.h"
#include "hoststats/virtualization.h"

namespace vesk::hoststats {

// The first line starting with "btime", which must be exactly
// "btime <signed 64-bit>"; the value is taken as unsigned. Errors:
// "could not find btime", "wrong btime format", the number parser's error.
Result<std::uint64_t> parseBootTimeFromStat(const Lines& lines);

// `now` minus the whole seconds of the first field of the only line.
// Errors: "wrong uptime format" (not exactly one line, no field, or a
// figure outside what a 64-bit second count can hold), the number
// parser's error.
Result<std::uint64_t> parseBootTimeFromUptime(const Lines& lines, std::int64_t now);

// Reads "uptime" for (lxc, guest) and (docker, guest), else "stat".
// Errors also: "open <path>: <description>".
Result<std::uint64_t> readBootTime(const HostPaths& paths, const Virtualization& virt);

}  // namespace vesk::hoststats
