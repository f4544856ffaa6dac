#include "core/console.h"

#include <cerrno>
#include <unistd.h>

namespace vesk {

static void writeFd(int fd, std::string_view s) {
    // One write call for the whole line; loop only on a short write.
    while (!s.empty()) {
        ssize_t n = ::write(fd, s.data(), s.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return;
        }
        s.remove_prefix(std::size_t(n));
    }
}

void writeStdout(std::string_view line) { writeFd(1, line); }
void writeStderr(std::string_view line) { writeFd(2, line); }

}  // namespace vesk
