#include "hoststats/mount_device.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <unistd.h>

#include "core/errno_text.h"
#include "core/fields.h"

namespace vesk::hoststats {

namespace {

// Device names as the kernel's mount tables write them: a device-mapper
// volume, the root device's alias on some kernels, and the folder every
// block device is named under. Names, not paths the agent opens: a mapper
// name is joined to the dev root before it is resolved.
constexpr char kMapperDevicePrefix[] = "/dev/mapper/";
constexpr char kRootDeviceAlias[] = "/dev/root";
constexpr char kDeviceFolder[] = "/dev";

}  // namespace

std::string lastElement(std::string_view path) {
    if (path.empty()) return ".";
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    if (path == "/") return "/";
    auto slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string resolveMapperDevice(const std::string& device, const HostPaths& paths) {
    if (device.rfind(kMapperDevicePrefix, 0) != 0) return device;
    std::string rest;
    for (std::string_view piece : splitAll(device, kDeviceFolder)) rest.append(piece);
    const std::string path = paths.devFile(rest);
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (resolved == nullptr) return device;
    std::string out = resolved;
    std::free(resolved);
    return out;
}

Result<std::string> resolveRootDevice(const std::string& device, const std::string& devNumber,
                                      const HostPaths& paths) {
    if (device != kRootDeviceAlias) return device;
    const std::string link = paths.sysFile("dev/block/" + devNumber);
    std::string target(PATH_MAX, '\0');
    ssize_t n = ::readlink(link.c_str(), target.data(), target.size());
    if (n < 0) return Error{pathError("readlink", link, errno)};
    target.resize(std::size_t(n));
    return std::string(kDeviceFolder) + "/" + lastElement(target);
}

}  // namespace vesk::hoststats
