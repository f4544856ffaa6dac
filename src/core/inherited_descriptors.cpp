#include "core/inherited_descriptors.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "core/system_paths.h"

namespace vesk {

namespace {

void markCloseOnExec(int fd) {
    int flags = ::fcntl(fd, F_GETFD);
    if (flags >= 0 && !(flags & FD_CLOEXEC)) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
}

}  // namespace

void openStandardDescriptors() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) >= 0) continue;
        // The lowest free number is `fd` itself: the ones below are open.
        int opened = ::open(syspath::kNullDevice, O_RDWR);
        if (opened < 0) opened = ::open(syspath::kRootFolder, O_PATH);
        if (opened >= 0 && opened != fd) {
            ::dup2(opened, fd);
            ::close(opened);
        }
    }
}

void closeInheritedOnExec() {
    // The open descriptors are listed in /proc/self/fd; without /proc, every
    // number below the descriptor limit is tried.
    if (DIR* dir = ::opendir(syspath::kOwnDescriptors)) {
        std::vector<int> fds;
        while (const dirent* e = ::readdir(dir)) {
            char* end = nullptr;
            long fd = std::strtol(e->d_name, &end, 10);
            if (end != e->d_name && *end == '\0' && fd > 2 && fd != ::dirfd(dir)) fds.push_back(int(fd));
        }
        ::closedir(dir);
        for (int fd : fds) markCloseOnExec(fd);
        return;
    }
    rlimit rl{};
    rlim_t top = ::getrlimit(RLIMIT_NOFILE, &rl) == 0 ? rl.rlim_cur : 1024;
    for (int fd = 3; rlim_t(fd) < std::min<rlim_t>(top, 65536); ++fd) markCloseOnExec(fd);
}

}  // namespace vesk
