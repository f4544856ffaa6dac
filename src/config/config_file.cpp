#include "config/config_file.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "core/text.h"

namespace vesk::config {

namespace {

// Closes the descriptor on every path out.
struct Fd {
    int fd;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

}  // namespace

Result<std::string> readConfigFile(const std::string& path) {
    Fd f{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
    if (f.fd < 0) return Error{pathError("open", path, errno)};
    std::string out;
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(f.fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return Error{pathError("read", path, errno)};
        }
        if (n == 0) return out;
        out.append(buf, std::size_t(n));
    }
}

}  // namespace vesk::config
