/*
 * Lists the host's mounts from "1/mountinfo", with device names resolved, or from "1/mounts",
 * whose device names are left as written.
 */
#include "hoststats/mounts.h"

#include "hoststats/mount_device.h"
#include "hoststats/read_file.h"

namespace vesk::hoststats {

Result<std::vector<MountEntry>> readPartitions(const HostPaths& paths) {
    const std::string infoPath = paths.procFile("1/mountinfo");
    auto infoLines = readLines(infoPath);
    if (!infoLines) {
        // Kernels without mountinfo still have the older table.
        auto lines = readLines(paths.procFile("1/mounts"));
        // When both tables fail, the caller sees the error of the older one.
        if (!lines) return lines.error();
        return parseMounts(lines.value());
    }
    auto parsed = parseMountInfo(infoLines.value(), infoPath);
    if (!parsed) return parsed.error();
    std::vector<MountEntry> out;
    out.reserve(parsed.value().size());
    for (MountInfoEntry& e : parsed.value()) {
        e.entry.device = resolveMapperDevice(e.entry.device, paths);
        auto device = resolveRootDevice(e.entry.device, e.devNumber, paths);
        // One root device that cannot be resolved fails the whole list, whereas a mapper name that
        // cannot be resolved just stays as it was.
        if (!device) return device.error();
        e.entry.device = std::move(device.value());
        out.push_back(std::move(e.entry));
    }
    return out;
}

}  // namespace vesk::hoststats
