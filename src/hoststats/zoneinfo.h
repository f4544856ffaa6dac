// The low watermarks of the kernel's "zoneinfo" file, used to estimate the
// available memory on kernels that do not report it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "hoststats/host_paths.h"
#include "hoststats/read_file.h"

namespace vesk::hoststats {

// Sum, in pages, of the second field of every line whose first field begins
// with "low" (one per memory zone). A second field that is missing or does
// not parse adds 0; the sum wraps at 2^64.
std::uint64_t sumZoneLowPages(const Lines& lines);

// Reads "zoneinfo" under the proc root; nullopt when it cannot be opened.
std::optional<std::uint64_t> readZoneLowPages(const HostPaths& paths);

}  // namespace vesk::hoststats
