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
// dropped and counted, and what gets through is whole lines in order,
// followed by the count once the reader catches up.
TEST(ConsoleQueue, FullConsoleDropsAndCountsLines) {
    Pipe out, err;
    ASSERT_GE(::fcntl(out.write, F_SETPIPE_SZ, 4096), 0);
    const int lines = 200;
    auto line = [](int i) { return "line " + std::to_string(i) + " " + std::string(90, 'x') + "\n"; };
    {
        ConsoleQueue q(out.write, err.write, 1000, "");
        for (int i = 0; i < lines; ++i) q.push(ConsoleQueue::Out, line(i));
        std::string got = out.readUntil(" dropped (nobody read them in time)\n");
        // The lines in order from the first, whole, then the note.
        int i = 0;
        std::size_t at = 0;
        while (got.compare(at, line(i).size(), line(i)) == 0) at += line(i++).size();
        ASSERT_GT(i, 0);
        ASSERT_LT(i, lines);
        EXPECT_EQ(got.substr(at), dropNote(std::size_t(lines - i)));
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
