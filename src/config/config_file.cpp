/*
 * Collects a file's bytes into one string, in chunks of up to 64 KiB.
 */
#include "config/config_file.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "core/errno_text.h"
#include "core/unique_fd.h"

namespace vesk::config {

Result<std::string> readConfigFile(const std::string& path) {
    UniqueFd f(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!f.valid()) return Error{pathError("open", path, errno)};
    std::string out;
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(f.get(), buf, sizeof buf);
        if (n < 0) {
            // A signal interrupted the read before it delivered data, so the same read is tried
            // again.
            if (errno == EINTR) continue;
            return Error{pathError("read", path, errno)};
        }
        // Zero means end of file; a short read just loops.
        if (n == 0) return out;
        out.append(buf, std::size_t(n));
    }
}

}  // namespace vesk::config
