#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <string>

#include "core/console.h"
#include "core/system_paths.h"

using namespace vesk;

namespace {

struct Pipe {
    int read = -1, write = -1;
    Pipe() {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) == 0) {
            read = fds[0];
            write = fds[1];
        }
    }
    ~Pipe() {
        closeWrite();
        if (read >= 0) ::close(read);
    }
    void closeWrite() {
        if (write >= 0) ::close(write);
        write = -1;
    }
    // What arrives until `until` has been seen, or 10 s passed.
    std::string readUntil(const std::string& until) const {
        std::string got;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (got.find(until) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
            pollfd p{read, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            char buf[4096];
            ssize_t n = ::read(read, buf, sizeof buf);
            if (n <= 0) break;
            got.append(buf, std::size_t(n));
        }
        return got;
    }
};

}  // namespace

// Nobody reads the console: pushing never waits, what does not fit is
// dropped and counted, and what gets through is whole lines in order, with
// the counts written once there is room again. The writer may drain the
// queue while lines are pushed (an emulated target interleaves the two), so
// drops may come in several runs, each with its own count; together the
// lines and the counts account for every line pushed.
TEST(ConsoleQueue, FullConsoleDropsAndCountsLines) {
    Pipe out, err;
    ASSERT_GE(::fcntl(out.write, F_SETPIPE_SZ, 4096), 0);
    const int lines = 200;
    auto line = [](int i) { return "line " + std::to_string(i) + " " + std::string(90, 'x') + "\n"; };
    const std::string notePrefix = "console: ";
    {
        ConsoleQueue q(out.write, err.write, 1000);
        for (int i = 0; i < lines; ++i) q.push(ConsoleQueue::Out, line(i));
        std::string got;
        int next = 0, written = 0;
        std::size_t dropped = 0, notes = 0, at = 0;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (written + int(dropped) < lines && std::chrono::steady_clock::now() < deadline) {
            got += out.readUntil("\n");
            for (std::size_t nl; (nl = got.find('\n', at)) != std::string::npos; at = nl + 1) {
                const std::string item = got.substr(at, nl + 1 - at);
                if (item.compare(0, notePrefix.size(), notePrefix) == 0) {
                    const std::size_t n = std::stoul(item.substr(notePrefix.size()));
                    ASSERT_EQ(item, dropNote(n));
                    dropped += n;
                    ++notes;
                    continue;
                }
                // A whole line, later than the last one written.
                int i = next;
                while (i < lines && item != line(i)) ++i;
                ASSERT_LT(i, lines) << "not a whole pushed line: " << item;
                written += 1;
                next = i + 1;
            }
        }
        EXPECT_GT(written, 0);
        EXPECT_GT(notes, 0u);
        EXPECT_EQ(written + int(dropped), lines);
        // Room again: lines flow as before.
        q.push(ConsoleQueue::Out, "after\n");
        EXPECT_EQ(out.readUntil("after\n"), "after\n");
    }
}

TEST(ConsoleQueue, ClosedReaderLosesLinesButNothingElse) {
    struct sigaction ignore {}, old{};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignore, &old);  // as the agent runs
    {
        Pipe out, err;
        ::close(out.read);
        out.read = -1;
        ConsoleQueue q(out.write, err.write, 1 << 16);
        q.push(ConsoleQueue::Out, "lost\n");
        q.push(ConsoleQueue::Err, "kept\n");
        EXPECT_EQ(err.readUntil("\n"), "kept\n");
    }
    ::sigaction(SIGPIPE, &old, nullptr);
}

// Only the null device takes lines from their callers: a pipe, a file
// (on a disk that may stall) and other character devices go through the
// writer thread.
TEST(ConsoleQueue, CallerWritesOnlyToTheNullDevice) {
    Pipe pipe;
    char name[] = "/tmp/vesk-console-XXXXXX";
    const int file = ::mkstemp(name);
    ASSERT_GE(file, 0);
    ::unlink(name);
    const int null = ::open(syspath::kNullDevice, O_WRONLY | O_CLOEXEC);
    const int zero = ::open("/dev/zero", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(null, 0);
    ASSERT_GE(zero, 0);
    struct Row {
        const char* name;
        int fd;
        bool want;
    };
    const Row rows[] = {
        {"null device", null, true}, {"pipe", pipe.write, false}, {"file", file, false}, {"zero device", zero, false}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(isNullDevice(r.fd), r.want);
    }
    // Lines for the null device and a pipe alike still arrive whole and in order.
    {
        ConsoleQueue q(null, pipe.write, 1 << 16);
        q.push(ConsoleQueue::Out, "dropped into the null device\n");
        q.push(ConsoleQueue::Err, "first\n");
        q.push(ConsoleQueue::Err, "second\n");
        EXPECT_EQ(pipe.readUntil("second\n"), "first\nsecond\n");
    }
    for (int fd : {file, null, zero}) ::close(fd);
}
