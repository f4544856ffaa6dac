#include "hoststats/fs_usage.h"

#include <cerrno>
#include <sys/vfs.h>

#include "core/errno_text.h"

namespace vesk::hoststats {

FsUsage computeFsUsage(const StatfsCounts& c) {
    FsUsage u;
    u.total = c.blocks * c.bsize;
    u.free = c.bavail * c.bsize;
    // File systems without node accounting can report nonsense here; their
    // used figures are left at 0 rather than guessed.
    if (c.files < c.ffree) return u;
    u.used = (c.blocks - c.bfree) * c.bsize;
    const std::uint64_t base = u.used + u.free;
    u.usedPercent = base == 0 ? 0.0 : double(u.used) / double(base) * 100.0;
    return u;
}

Result<FsUsage> readFsUsage(const std::string& path) {
    // The build uses 64-bit file offsets, so this is the 64-bit statfs on
    // 32-bit targets too.
    struct statfs st;
    int rc;
    do {
        rc = ::statfs(path.c_str(), &st);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) return Error{errnoText(errno)};
    StatfsCounts c;
    c.blocks = std::uint64_t(st.f_blocks);
    c.bfree = std::uint64_t(st.f_bfree);
    c.bavail = std::uint64_t(st.f_bavail);
    c.files = std::uint64_t(st.f_files);
    c.ffree = std::uint64_t(st.f_ffree);
    c.bsize = std::uint64_t(st.f_bsize);
    return computeFsUsage(c);
}

}  // namespace vesk::hoststats
