#include "hoststats/net_dev.h"

#include <string_view>

#include "core/fields.h"
#include "core/parse_number.h"
#include "core/unexpected.h"
#include "hoststats/read_file.h"

namespace vesk::hoststats {

Result<std::vector<NetDevLine>> parseNetDev(const Lines& lines) {
    if (lines.size() < 2) {
        // The wording of the failure is a compatibility text (as that of
        // requireIndex), kept on purpose: it reaches the log as written.
        throw UnexpectedFailure("runtime error: slice bounds out of range [2:" +
                                std::to_string(lines.size()) + "]");
    }
    std::vector<NetDevLine> out;
    for (std::size_t k = 2; k < lines.size(); ++k) {
        std::string_view line = lines[k];
        // The last colon: the counters never hold one, a name may.
        const auto colon = line.rfind(':');
        if (colon == std::string_view::npos) continue;
        const std::string_view name = trimSpace(line.substr(0, colon));
        if (name.empty()) continue;
        const auto fields = splitFields(line.substr(colon + 1));

        NetDevLine rec;
        rec.name.assign(name);
        // Field numbers (0-based) of the counters, in the order they are read.
        struct Column { std::size_t index; std::uint64_t NetDevLine::*slot; };
        static constexpr Column columns[] = {
            {0, &NetDevLine::bytesRecv},   {1, &NetDevLine::packetsRecv}, {2, &NetDevLine::errorsRecv},
            {3, &NetDevLine::dropsRecv},   {4, &NetDevLine::fifoRecv},    {8, &NetDevLine::bytesSent},
            {9, &NetDevLine::packetsSent}, {10, &NetDevLine::errorsSent}, {11, &NetDevLine::dropsSent},
            {12, &NetDevLine::fifoSent},
        };
        for (const auto& c : columns) {
            requireIndex(c.index, fields.size());
            auto p = parseU64(fields[c.index]);
            if (!p) return p.error();
            rec.*c.slot = p.value();
        }
        out.push_back(std::move(rec));
    }
    return out;
}

Result<std::vector<NetDevLine>> readNetDev(const HostPaths& paths) {
    auto lines = readLines(paths.procFile("net/dev"));
    if (!lines) return lines.error();
    return parseNetDev(lines.value());
}

}  // namespace vesk::hoststats
