// Interface counters from the kernel's "net/dev" file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/result.h"
#include "hoststats/host_paths.h"
#include "hoststats/read_file.h"

namespace vesk::hoststats {

struct NetDevLine {
    std::string name;
    std::uint64_t bytesRecv = 0, packetsRecv = 0, errorsRecv = 0, dropsRecv = 0, fifoRecv = 0;
    std::uint64_t bytesSent = 0, packetsSent = 0, errorsSent = 0, dropsSent = 0, fifoSent = 0;

    bool operator==(const NetDevLine&) const = default;
};

// Lines of "net/dev" -> one record per interface line after the two heading
// lines. Lines without a colon or with an empty name are skipped. The first
// counter that does not parse ends the parse with the number parser's
// error. Throws UnexpectedFailure for fewer than two lines and for an
// interface line whose fields run out before the thirteenth.
Result<std::vector<NetDevLine>> parseNetDev(const Lines& lines);

// Reads "net/dev" under the proc root; "open <path>: <description>" when it
// cannot be opened.
Result<std::vector<NetDevLine>> readNetDev(const HostPaths& paths);

}  // namespace vesk::hoststats
