/*
 * Counts processes by listing the proc root and counting the names that parse as numbers: "4312"
 * counts, "self" does not.
 */
#include "hoststats/proc_count.h"

#include <cerrno>
#include <dirent.h>

#include "core/errno_text.h"
#include "core/parse_number.h"

namespace vesk::hoststats {

Result<std::uint64_t> countProcesses(const std::string& procRoot) {
    DIR* dir = ::opendir(procRoot.c_str());
    if (dir == nullptr) return Error{pathError("open", procRoot, errno)};
    std::uint64_t count = 0;
    for (;;) {
        // readdir returns null at the end and on failure alike; errno, cleared before each call,
        // tells them apart.
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (entry == nullptr) break;
        if (parseU64IfNumber(entry->d_name)) ++count;
    }
    // Saved first, since closedir may change errno.
    const int err = errno;
    ::closedir(dir);
    if (err != 0) return Error{pathError("readdirent", procRoot, err)};
    return count;
}

}  // namespace vesk::hoststats
