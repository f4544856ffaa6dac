/*
 * Settles the host name from the node name passed in, and opens the file only when that is absent,
 * empty or too long, so an error can come only from the file.
 */
#include "hoststats/host_name.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "core/errno_text.h"
#include "core/unique_fd.h"

namespace vesk::hoststats {

namespace {

Result<std::string> readHostnameFile(const std::string& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));  // as readWhole
    if (!fd.valid()) return Error{pathError("open", path, errno)};
    char buf[512];
    ssize_t n;
    do {
        n = ::read(fd.get(), buf, sizeof buf);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return Error{pathError("read", path, errno)};
    std::string name(buf, std::size_t(n));
    // Only one newline is dropped; an empty file yields an empty name, not an error.
    if (!name.empty() && name.back() == '\n') name.pop_back();
    return name;
}

}  // namespace

Result<std::string> chooseHostname(const std::optional<std::string>& nodename, const std::string& hostnameFile) {
    // 63 bytes are accepted, 64 go to the file.
    if (nodename && !nodename->empty() && nodename->size() < 64) return *nodename;
    return readHostnameFile(hostnameFile);
}

}  // namespace vesk::hoststats
