#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <string>

#include "core/console.h"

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
        ConsoleQueue q(out.write, err.write, 1000, "");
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

TEST(ConsoleQueue, SecretMaskedWhereverItShows) {
    Pipe out, err;
    ConsoleQueue q(out.write, err.write, 1 << 16, "K3y");
    q.push(ConsoleQueue::Err, "Referer: http://h/?key=K3y\r\nCookie: a=K3yK3y; b=xK3\n");
    q.push(ConsoleQueue::Out, "no key here\n");
    EXPECT_EQ(err.readUntil("xK3\n"), "Referer: http://h/?key=***\r\nCookie: a=******; b=xK3\n");
    EXPECT_EQ(out.readUntil("\n"), "no key here\n");
}

TEST(ConsoleQueue, ClosedReaderLosesLinesButNothingElse) {
    struct sigaction ignore {}, old{};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignore, &old);  // as the agent runs
    {
        Pipe out, err;
        ::close(out.read);
        out.read = -1;
        ConsoleQueue q(out.write, err.write, 1 << 16, "");
        q.push(ConsoleQueue::Out, "lost\n");
        q.push(ConsoleQueue::Err, "kept\n");
        EXPECT_EQ(err.readUntil("\n"), "kept\n");
    }
    ::sigaction(SIGPIPE, &old, nullptr);
}

// A file takes the lines from their callers at once (its writes never
// wait on a reader), masked and in order, the standard error lines among
// them where they were pushed.
TEST(ConsoleQueue, FileWrittenByTheCallerInOrder) {
    char name[] = "/tmp/vesk-console-XXXXXX";
    const int fd = ::mkstemp(name);
    ASSERT_GE(fd, 0);
    ::unlink(name);
    auto contents = [fd] {
        std::string got(4096, '\0');
        ssize_t n = ::pread(fd, got.data(), got.size(), 0);
        got.resize(n > 0 ? std::size_t(n) : 0);
        return got;
    };
    {
        ConsoleQueue q(fd, fd, 1 << 16, "K3y");
        q.push(ConsoleQueue::Out, "one key=K3y\n");
        EXPECT_EQ(contents(), "one key=***\n");
        q.push(ConsoleQueue::Err, "two\n");
        q.push(ConsoleQueue::Out, "three\n");
        EXPECT_EQ(contents(), "one key=***\ntwo\nthree\n");
    }
    ::close(fd);
}
