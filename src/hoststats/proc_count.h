// The number of processes: the numeric names of the proc root.
#pragma once

#include <cstdint>
#include <string>

#include "core/result.h"

namespace vesk::hoststats {

// Names that read as unsigned decimal numbers (digits only, below 2^64).
// Errors: "open <root>: <description>", "readdirent <root>: <description>".
Result<std::uint64_t> countProcesses(const std::string& procRoot);

}  // namespace vesk::hoststats
