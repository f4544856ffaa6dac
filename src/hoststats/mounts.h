// The partition reader: the mount table as process 1 sees it.
#pragma once

#include <vector>

#include "core/result.h"
#include "hoststats/host_paths.h"
#include "hoststats/mount_table.h"

namespace vesk::hoststats {

// Every entry of "1/mountinfo" under the proc root, devices resolved
// (mount_device.h); when that file cannot be opened, every entry of
// "1/mounts" as written. Errors: the open error of "1/mounts" when neither
// opens, the invalid-line error of the mountinfo parser, the readlink error
// of a "/dev/root" device.
Result<std::vector<MountEntry>> readPartitions(const HostPaths& paths);

}  // namespace vesk::hoststats
