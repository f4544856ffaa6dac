#include "hoststats/mount_device.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <unistd.h>

#include "core/text.h"
#include "hoststats/host_roots.h"

namespace vesk::hoststats {

std::string lastElement(std::string_view path) {
    if (path.empty()) return ".";
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    if (path == "/") return "/";
    auto slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string resolveMapperDevice(const std::string& device) {
    if (device.rfind("/dev/mapper/", 0) != 0) return device;
    std::string rest;
    for (std::string_view piece : splitAll(device, "/dev")) rest.append(piece);
    const std::string path = devPath(rest);
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (resolved == nullptr) return device;
    std::string out = resolved;
    std::free(resolved);
    return out;
}

Result<std::string> resolveRootDevice(const std::string& device, const std::string& devNumber) {
    if (device != "/dev/root") return device;
    const std::string link = sysPath("dev/block/" + devNumber);
    std::string target(PATH_MAX, '\0');
    ssize_t n = ::readlink(link.c_str(), target.data(), target.size());
    if (n < 0) return Error{pathError("readlink", link, errno)};
    target.resize(std::size_t(n));
    return "/dev/" + lastElement(target);
}

}  // namespace vesk::hoststats
