#include "hoststats/read_file.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/errno_text.h"
#include "core/unique_fd.h"

namespace vesk::hoststats {

Result<std::string> readWhole(const std::string& path) {
    // O_NONBLOCK: opening a FIFO waits for a writer, reading it or a
    // terminal waits for data; neither may hold a snapshot.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (fd.get() < 0) return Error{pathError("open", path, errno)};
    std::string content;
    char buf[4096];
    while (content.size() < kMaxFileBytes) {
        ssize_t n = ::read(fd.get(), buf, std::min(sizeof buf, kMaxFileBytes - content.size()));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;  // end of file, nothing ready, or a read error: keep what was read
        content.append(buf, std::size_t(n));
    }
    return content;
}

Lines::Lines(std::string text) : text_(std::make_shared<const std::string>(std::move(text))) {
    const std::string_view content = *text_;
    std::size_t start = 0;
    for (;;) {
        std::size_t nl = content.find('\n', start);
        if (nl == std::string_view::npos) break;
        // Split at '\n', so a line holds no newline left to drop ('\r' is
        // no newline and stays).
        lines_.push_back(content.substr(start, nl - start));
        start = nl + 1;
    }
}

template <typename Range>
void Lines::keep(const Range& lines) {
    std::string text;
    std::size_t total = 0;
    for (const auto& line : lines) total += std::string_view(line).size();
    text.reserve(total);
    for (const auto& line : lines) text.append(line);
    text_ = std::make_shared<const std::string>(std::move(text));
    lines_.reserve(lines.size());
    std::size_t at = 0;
    for (const auto& line : lines) {
        const std::size_t length = std::string_view(line).size();
        lines_.push_back(std::string_view(*text_).substr(at, length));
        at += length;
    }
}

Lines::Lines(std::initializer_list<std::string_view> lines) { keep(lines); }

Lines::Lines(const std::vector<std::string>& lines) { keep(lines); }

Result<Lines> readLines(const std::string& path) {
    auto content = readWhole(path);
    if (!content) return content.error();
    return Lines(std::move(content).value());
}

std::optional<Lines> readLinesIfPresent(const std::string& path) {
    auto lines = readLines(path);
    if (!lines) return std::nullopt;
    return std::move(lines).value();
}

bool pathExists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

}  // namespace vesk::hoststats
