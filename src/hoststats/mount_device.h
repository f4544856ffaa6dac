// Device names of mountinfo entries made readable: device-mapper names
// followed to their dm node, and the kernel's "/dev/root" alias replaced by
// the block device it stands for.
#pragma once

#include <string>
#include <string_view>

#include "core/result.h"
#include "hoststats/host_paths.h"

namespace vesk::hoststats {

// The last element of a path, as a base-name function gives it: trailing
// slashes ignored, "/" for a path of slashes only, "." for an empty one.
std::string lastElement(std::string_view path);

// A device beginning with "/dev/mapper/": every "/dev" removed, the rest
// joined to the dev root and its symbolic links resolved. Unchanged when
// that fails, and for any other device.
std::string resolveMapperDevice(const std::string& device, const HostPaths& paths);

// "/dev/root" becomes "/dev/" + the last element of the target of the link
// "dev/block/<devNumber>" under the sys root. Error: "readlink <path>:
// <description>". Any other device comes back unchanged.
Result<std::string> resolveRootDevice(const std::string& device, const std::string& devNumber,
                                      const HostPaths& paths);

}  // namespace vesk::hoststats
