#include "core/console.h"

#include <cerrno>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>

#include "core/system_paths.h"

namespace vesk {

namespace {

// Room for a burst: 500 concurrent requests' key lines take about 30 KB,
// a recovery entry with its stack trace about 3 KB, a broken-connection
// entry at most the 16 KiB request head.
constexpr std::size_t kQueueBytes = 128 * 1024;

void writeWhole(int fd, std::string_view s) {
    // One write call for the whole line; loop only on a short write.
    while (!s.empty()) {
        ssize_t n = ::write(fd, s.data(), s.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN) {  // someone made the descriptor non-blocking
                pollfd p{fd, POLLOUT, 0};
                ::poll(&p, 1, 1000);
                continue;
            }
            return;  // a closed pipe (SIGPIPE is ignored) or a full disk: the line is lost
        }
        s.remove_prefix(std::size_t(n));
    }
}

// Set once, when the service starts; never destroyed, so no exit path can
// wait on a console nobody reads.
std::atomic<ConsoleQueue*> g_queue{nullptr};

void writeLine(ConsoleQueue::Stream stream, int fd, std::string_view line) {
    if (ConsoleQueue* q = g_queue.load(std::memory_order_acquire)) q->push(stream, line);
    else writeWhole(fd, line);
}

}  // namespace

void writeStdout(std::string_view line) { writeLine(ConsoleQueue::Out, 1, line); }
void writeStderr(std::string_view line) { writeLine(ConsoleQueue::Err, 2, line); }

const LineSink& standardOutput() {
    static const LineSink sink = [](std::string_view line) { writeStdout(line); };
    return sink;
}

const LineSink& standardError() {
    static const LineSink sink = [](std::string_view line) { writeStderr(line); };
    return sink;
}

void startConsoleWriter() {
    if (g_queue.load()) return;
    g_queue.store(new ConsoleQueue(1, 2, kQueueBytes), std::memory_order_release);
}

void flushConsole(std::chrono::milliseconds limit) {
    if (ConsoleQueue* q = g_queue.load(std::memory_order_acquire)) q->waitWritten(limit);
}

void writeStderrNow(std::string_view line, std::chrono::milliseconds limit) {
    // A pipe with room for PIPE_BUF bytes takes a line that long whole,
    // without waiting; a longer one may wait for its rest.
    pollfd p{2, POLLOUT, 0};
    if (::poll(&p, 1, int(limit.count())) == 1 && (p.revents & POLLOUT)) writeWhole(2, line);
}

bool isNullDevice(int fd) {
    struct stat st{}, null{};
    return ::fstat(fd, &st) == 0 && S_ISCHR(st.st_mode) && ::stat(syspath::kNullDevice, &null) == 0 &&
           S_ISCHR(null.st_mode) && st.st_rdev == null.st_rdev;
}

std::string dropNote(std::size_t lines) {
    return "console: " + std::to_string(lines) + (lines == 1 ? " line" : " lines") +
           " dropped (nobody read them in time)\n";
}

ConsoleQueue::ConsoleQueue(int outFd, int errFd, std::size_t capacity)
    : fds_{outFd, errFd}, capacity_(capacity) {
    direct_[Out] = isNullDevice(outFd);
    direct_[Err] = isNullDevice(errFd);
    writer_ = std::thread([this] { run(); });
}

ConsoleQueue::~ConsoleQueue() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    ready_.notify_one();
    writer_.join();
}

bool ConsoleQueue::queueDropNote(Stream stream) {
    if (dropped_[stream] == 0) return true;
    std::string note = dropNote(dropped_[stream]);
    if (queuedBytes_ + note.size() > capacity_) return false;
    queuedBytes_ += note.size();
    items_.push_back({stream, std::move(note)});
    dropped_[stream] = 0;
    return true;
}

void ConsoleQueue::push(Stream stream, std::string_view line) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (direct_[stream] && items_.empty() && !writing_ && dropped_[stream] == 0) {
            write(stream, line);  // under the lock: the lines keep their order
            return;
        }
        if (!queueDropNote(stream) || queuedBytes_ + line.size() > capacity_) {
            ++dropped_[stream];
            return;
        }
        queuedBytes_ += line.size();
        items_.push_back({stream, std::string(line)});
    }
    ready_.notify_one();
}

bool ConsoleQueue::waitWritten(std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(mutex_);
    return written_.wait_for(lock, limit, [this] { return items_.empty() && !writing_; });
}

void ConsoleQueue::write(Stream stream, std::string_view text) const {
    writeWhole(fds_[stream], text);
}

void ConsoleQueue::run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        if (items_.empty()) {
            // Run empty: the drop counts go out now rather than with the next line.
            queueDropNote(Out);
            queueDropNote(Err);
        }
        if (items_.empty()) {
            written_.notify_all();
            if (stopping_) return;
            ready_.wait(lock);
            continue;
        }
        Item item = std::move(items_.front());
        items_.pop_front();
        writing_ = true;
        lock.unlock();
        write(item.stream, item.text);
        lock.lock();
        writing_ = false;
        // Counted out only once written, so the bytes waiting on a blocked
        // descriptor stay bounded too.
        queuedBytes_ -= item.text.size();
    }
}

}  // namespace vesk
