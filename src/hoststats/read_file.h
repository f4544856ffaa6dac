// Reading the kernel's and the system's text files. A file is read to its
// end (never trusting st_size: /proc reports 0 or 4096), opened and closed
// anew on every call.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace vesk::hoststats {

// The most read of any one file. The largest real one, a mount table with
// thousands of container mounts, stays far below; a device such as
// /dev/zero in a host root would otherwise be read until memory runs out.
constexpr std::size_t kMaxFileBytes = 16 * 1024 * 1024;

// The whole content, at most kMaxFileBytes of it. Opened without blocking:
// a FIFO or a device gives what it has at once (a FIFO without a writer:
// nothing), never a wait. Errors: "open <path>: <description>"; a read
// error after a successful open ends the content there (what was read is
// kept). The descriptor is closed on every path, a failed allocation too.
Result<std::string> readWhole(const std::string& path);

// A text's lines: each line up to its newline, newline characters at
// either end dropped; a last line without a newline is ignored (it may be
// a torn write). The lines are views into the text, which they share:
// reading a file of n lines costs two allocations, not n + 1, and copies
// stay valid.
class Lines {
public:
    Lines() = default;
    explicit Lines(std::string text);
    // Lines as they are given (a newline inside one stays in it): for
    // callers that build lines themselves, tests most of all.
    Lines(std::initializer_list<std::string_view> lines);
    Lines(const std::vector<std::string>& lines);  // NOLINT: as the list above

    std::size_t size() const { return lines_.size(); }
    bool empty() const { return lines_.empty(); }
    std::string_view operator[](std::size_t k) const { return lines_[k]; }
    std::string_view front() const { return lines_.front(); }
    auto begin() const { return lines_.begin(); }
    auto end() const { return lines_.end(); }

private:
    template <typename Range>
    void keep(const Range& lines);

    std::shared_ptr<const std::string> text_;
    std::vector<std::string_view> lines_;
};

// readWhole, split into lines.
Result<Lines> readLines(const std::string& path);

// The lines of a file that may be missing: nothing when it cannot be read,
// whatever the reason (the callers treat that as "no such source").
std::optional<Lines> readLinesIfPresent(const std::string& path);

// The file's status can be obtained, following symbolic links.
bool pathExists(const std::string& path);

}  // namespace vesk::hoststats
