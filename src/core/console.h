// Standard output and standard error. Every line or entry is formatted
// whole by the caller and written with one write, so the lines of
// concurrent requests never mix.
//
// During start-up a line is written at once by the caller. Once the
// service runs, lines go through a bounded queue to one writer thread: a
// request never waits on a console nobody reads (a full pipe, a stopped
// terminal), and when the queue is full lines are dropped and counted.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace vesk {

void writeStdout(std::string_view line);
void writeStderr(std::string_view line);

// Where lines or log entries go; each is handed over whole, for one write.
using LineSink = std::function<void(std::string_view)>;

// writeStdout and writeStderr as sinks: the defaults of the snapshot's
// disk lines and of the HTTP service's log entries.
const LineSink& standardOutput();
const LineSink& standardError();

// True when `fd` is the null device.
bool isNullDevice(int fd);

// Sends every later line through the process-wide queue (one writer
// thread for the life of the process). Lines are written as given: the
// access key is masked where a line is made, at the places it can appear.
void startConsoleWriter();

// Waits until the lines queued so far are written, at most `limit`: for
// an exit, which would otherwise lose them.
void flushConsole(std::chrono::milliseconds limit);

// Writes `line` straight to standard error, past the queue, waiting at
// most `limit` for room: the last words of an agent that cannot start,
// which must not wait behind lines queued for a standard output nobody
// reads, nor hang on a standard error nobody reads.
void writeStderrNow(std::string_view line, std::chrono::milliseconds limit);

// The queue behind the console: lines for two descriptors, written in
// order by one thread.
class ConsoleQueue {
public:
    enum Stream { Out, Err };

    // At most `capacity` bytes wait; a line that does not fit is dropped.
    ConsoleQueue(int outFd, int errFd, std::size_t capacity);
    // Writes what is queued, then stops the writer.
    ~ConsoleQueue();
    ConsoleQueue(const ConsoleQueue&) = delete;
    ConsoleQueue& operator=(const ConsoleQueue&) = delete;

    // Never blocks on the descriptor. After a drop, the number of lines
    // dropped on that stream is written as a line of its own once there is
    // room again (before the next line, or when the queue runs empty).
    void push(Stream stream, std::string_view line);
    // Waits until every line pushed so far is written (or dropped), at most
    // `limit`; false when the limit passed first.
    bool waitWritten(std::chrono::milliseconds limit);

private:
    struct Item {
        Stream stream;
        std::string text;
    };
    void run();
    bool queueDropNote(Stream stream);  // with mutex_ held
    void write(Stream stream, std::string_view text) const;

    const int fds_[2];
    // The null device (where a service manager without a log sends
    // standard output), which a write never waits on: a line is written by
    // its caller when nothing is queued before it, sparing the writer
    // thread's wake-up. Anything else (a pipe, a terminal, a socket, a file
    // on a disk that may stall) goes through the writer thread.
    bool direct_[2] = {false, false};
    const std::size_t capacity_;
    std::mutex mutex_;
    std::condition_variable ready_;
    std::condition_variable written_;  // the queue ran empty
    std::deque<Item> items_;
    std::size_t queuedBytes_ = 0;
    std::size_t dropped_[2] = {0, 0};
    bool stopping_ = false;
    bool writing_ = false;  // the writer thread is writing a line it took
    std::thread writer_;
};

// "console: 12 lines dropped (nobody read them in time)\n"
std::string dropNote(std::size_t lines);

}  // namespace vesk
