// Reading the kernel's and the system's text files. A file is read to its
// end (never trusting st_size: /proc reports 0 or 4096), opened and closed
// anew on every call.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace vesk::hoststats {

// The most read of any one file. The largest real one, a mount table with
// thousands of container mounts, stays far below; a device such as
// /dev/zero in a host root would otherwise be read until memory runs out.
constexpr std::size_t kMaxFileBytes = 16 * 1024 * 1024;

// The whole content, at most kMaxFileBytes of it. Opened without blocking:
// a FIFO or a device gives what it has at once (a FIFO without a writer:
// nothing), never a wait. Errors: "open <path>: <description>"; a read
// error after a successful open ends the content there (what was read is
// kept). The descriptor is closed on every path, a failed allocation too.
Result<std::string> readWhole(const std::string& path);

// The content split into lines: each line up to its newline, newline
// characters at either end dropped; a last line without a newline is
// ignored (it may be a torn write).
std::vector<std::string> splitLines(std::string_view content);

// readWhole + splitLines.
Result<std::vector<std::string>> readLines(const std::string& path);

// The lines of a file that may be missing: nothing when it cannot be read,
// whatever the reason (the callers treat that as "no such source").
std::optional<std::vector<std::string>> readLinesIfPresent(const std::string& path);

// The file's status can be obtained, following symbolic links.
bool pathExists(const std::string& path);

}  // namespace vesk::hoststats
