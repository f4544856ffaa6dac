// The server on a real 127.0.0.1 listener with tiny time limits: each limit
// is shown to end a connection that a client holds, without waiting the
// production figures. Every wait in here is bounded by the client sockets'
// 10 s receive timeout.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "httpkit/connection_slots.h"
#include "httpkit/limits.h"
#include "httpkit/server.h"

using namespace vesk::httpkit;
using namespace std::chrono_literals;

namespace {

// The server running on its own thread; stopped and joined on every way
// out of a test, assertion failures included.
class RunningServer {
public:
    RunningServer(const Router& router, ServerLimits limits)
        : server_(router, limits,
                  {.sink =
                       [this](std::string_view e) {
                           std::lock_guard<std::mutex> lock(mutex_);
                           entries_.emplace_back(e);
                       },
                   .key = ""}) {
        auto listening = server_.listen(0, "127.0.0.1");
        if (!listening) throw std::runtime_error(listening.error().text);
        thread_ = std::thread([this] { server_.run(); });
    }
    ~RunningServer() {
        server_.stop();
        thread_.join();
    }
    std::uint16_t port() const { return server_.port(); }
    std::vector<std::string> entries() {
        std::lock_guard<std::mutex> lock(mutex_);
        return entries_;
    }
    // Waits (bounded) until an entry has been logged.
    std::vector<std::string> awaitEntries() {
        for (int i = 0; i < 1000 && entries().empty(); ++i) std::this_thread::sleep_for(10ms);
        return entries();
    }

private:
    std::mutex mutex_;
    std::vector<std::string> entries_;
    Server server_;
    std::thread thread_;
};

class Client {
public:
    // `from`: the loopback address the client connects from (127.0.0.1 when
    // null), so that one test can play several clients.
    explicit Client(std::uint16_t port, int receiveBuffer = 0, const char* from = nullptr) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (receiveBuffer > 0) ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        if (from) {
            sockaddr_in local{};
            local.sin_family = AF_INET;
            ::inet_pton(AF_INET, from, &local.sin_addr);
            ::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local);
        }
        timeval tv{10, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    ~Client() { close(); }
    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    bool connected() const { return connected_; }
    int fd() const { return fd_; }

    void send(const std::string& bytes) {
        std::size_t done = 0;
        while (done < bytes.size()) {
            ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n <= 0) return;  // the server closed first; what it answered is still readable
            done += std::size_t(n);
        }
    }

    // Everything the server sends until it closes; `closed` false when it
    // kept the connection for the whole receive timeout.
    struct Received {
        std::string bytes;
        bool closed = false;
    };
    Received readUntilClosed() {
        Received r;
        char buf[4096];
        for (;;) {
            ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
            if (n > 0) {
                r.bytes.append(buf, std::size_t(n));
                continue;
            }
            r.closed = n == 0 || errno == ECONNRESET;
            return r;
        }
    }

private:
    int fd_ = -1;
    bool connected_ = false;
};

std::string statusLine(const std::string& answer) { return answer.substr(0, answer.find("\r\n")); }

const std::string kGet = "GET /answer HTTP/1.1\r\nHost: x\r\n\r\n";

Router testRouter() {
    Router r;
    r.get("/answer", {[](Context& c) { c.write("fine"); }});
    // Larger than any socket buffers on loopback: a client that does not
    // read holds the write.
    r.get("/big", {[](Context& c) { c.write(std::string(32 * 1024 * 1024, 'x')); }});
    return r;
}

ServerLimits tiny() {
    ServerLimits l;
    l.firstByte = 200ms;
    l.request = 200ms;
    l.idle = 200ms;
    l.write = 200ms;
    return l;
}

}  // namespace

TEST(ConnectionCap, FollowsTheDescriptorLimit) {
    struct Row {
        const char* name;
        std::size_t wanted;
        std::uint64_t descriptors;
        std::size_t want;
    };
    const Row rows[] = {
        {"plenty of descriptors", 512, 65536, 512},
        {"no limit", 512, UINT64_MAX, 512},
        {"just enough", 512, 16 + 3 * 512, 512},
        {"one short", 512, 16 + 3 * 512 - 1, 511},
        {"the usual 1024", 512, 1024, 336},
        {"tiny limit", 512, 20, 1},
        {"below the reserve", 512, 3, 1},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(connectionCap(r.wanted, r.descriptors), r.want);
    }
}

// Each row holds a connection open in its own way; the limit that applies
// must end it, with the answer the client is owed.
TEST(ServerLimitsInProcess, EachLimitEndsTheConnection) {
    const std::string chunkedHead = "GET /answer HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n";
    std::string manyChunks;
    for (int i = 0; i < 2000; ++i) manyChunks += "1;ext=abcdef\r\na\r\n";  // 2000 bytes of data, 34 KB of framing
    struct Row {
        const char* name;
        std::string send;
        std::string wantStatus;  // "" when the connection is closed without an answer
    };
    const Row rows[] = {
        {"nothing sent after accept", "", ""},
        {"head never finished", "GET /answer HTTP/1.1\r\nHost: x\r\n", "HTTP/1.1 408 Request Timeout"},
        {"body never finished", "GET /answer HTTP/1.1\r\nContent-Length: 10\r\n\r\nabc", "HTTP/1.1 408 Request Timeout"},
        {"chunk extension without end", chunkedHead + "1;" + std::string(20000, 'e'),
         "HTTP/1.1 431 Request Header Fields Too Large"},
        {"trailer without end", chunkedHead + "0\r\nX-T: " + std::string(20000, 't'),
         "HTTP/1.1 431 Request Header Fields Too Large"},
        {"chunk framing over the head limit", chunkedHead + manyChunks,
         "HTTP/1.1 431 Request Header Fields Too Large"},
        {"chunk data over the body limit",
         chunkedHead + "8000\r\n" + std::string(0x8000, 'a') + "\r\n8001\r\n" + std::string(0x8001, 'a') + "\r\n",
         "HTTP/1.1 413 Payload Too Large"},
    };
    Router router = testRouter();
    RunningServer server(router, tiny());
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        Client c(server.port());
        ASSERT_TRUE(c.connected());
        c.send(r.send);
        auto got = c.readUntilClosed();
        EXPECT_TRUE(got.closed);
        EXPECT_EQ(statusLine(got.bytes), r.wantStatus);
        if (!r.wantStatus.empty()) {
            EXPECT_NE(got.bytes.find("\r\nConnection: close\r\n"), std::string::npos);
        }
    }
}

TEST(ServerLimitsInProcess, IdleKeepAliveConnectionIsClosedAfterItsAnswers) {
    Router router = testRouter();
    RunningServer server(router, tiny());
    Client c(server.port());
    c.send(kGet + kGet);
    auto got = c.readUntilClosed();
    EXPECT_TRUE(got.closed);
    // Both answers, then the close: keep-alive held until the idle limit.
    std::size_t first = got.bytes.find("HTTP/1.1 200 OK");
    ASSERT_NE(first, std::string::npos) << got.bytes;
    EXPECT_NE(got.bytes.find("HTTP/1.1 200 OK", first + 1), std::string::npos) << got.bytes;
    EXPECT_EQ(got.bytes.substr(got.bytes.size() - 4), "fine");
}

// A client that pipelines requests for a large answer and never reads: the
// write limit ends the connection, and the failed write gets the ordinary
// recovery entry (it is no broken connection).
TEST(ServerLimitsInProcess, UnreadAnswerEndsAtTheWriteLimitWithAnOrdinaryEntry) {
    Router router = testRouter();
    RunningServer server(router, tiny());
    Client c(server.port(), 4096);
    c.send("GET /big HTTP/1.1\r\nHost: x\r\n\r\nGET /big HTTP/1.1\r\nHost: x\r\n\r\n");
    auto entries = server.awaitEntries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_NE(entries[0].find(" [Recovery] "), std::string::npos) << entries[0];
    EXPECT_NE(entries[0].find(" panic recovered:\nwrite tcp 127.0.0.1:" + std::to_string(server.port()) +
                              "->127.0.0.1:"),
              std::string::npos)
        << entries[0];
    EXPECT_NE(entries[0].find(": i/o timeout\n"), std::string::npos) << entries[0];
    // The server let go of the connection: the client sees its end.
    EXPECT_TRUE(c.readUntilClosed().closed);
}

// Waits (bounded) until the server holds the connection `c`, which has
// sent nothing: a request on it is answered. Used to order connections.
void awaitAccepted(std::uint16_t port, const char* from) {
    Client probe(port, 0, from);
    probe.send("GET /answer HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    probe.readUntilClosed();
}

const std::string kGetAndClose = "GET /answer HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";

TEST(ServerLimitsInProcess, ConnectionPastTheCapGets503OnlyWhenNoneIsIdle) {
    Router router = testRouter();
    ServerLimits limits;  // production time limits: the held connections stay
    limits.connections = 4;
    RunningServer server(router, limits);
    // Four clients in the middle of their heads: busy, never taken. One
    // whose head the server has not started reading yet is still idle and
    // may lose its slot to the newcomer: it is replaced.
    const char* addresses[] = {"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5"};
    std::vector<std::unique_ptr<Client>> held(4);
    std::string status;
    for (int i = 0; i < 500 && status != "HTTP/1.1 503 Service Unavailable"; ++i) {
        for (int k = 0; k < 4; ++k) {
            char probe;
            if (held[k] && ::recv(held[k]->fd(), &probe, 1, MSG_DONTWAIT | MSG_PEEK) != 0) continue;
            held[k] = std::make_unique<Client>(server.port(), 0, addresses[k]);
            held[k]->send("GET /answer HTTP/1.1\r\n");
        }
        std::this_thread::sleep_for(10ms);
        Client c(server.port());
        c.send(kGetAndClose);
        auto got = c.readUntilClosed();
        EXPECT_TRUE(got.closed);
        status = statusLine(got.bytes);
        if (status == "HTTP/1.1 503 Service Unavailable") {
            EXPECT_NE(got.bytes.find("\r\nConnection: close\r\n"), std::string::npos);
        }
    }
    EXPECT_EQ(status, "HTTP/1.1 503 Service Unavailable");
    // A place comes free when a held connection ends.
    held.front().reset();
    for (int i = 0; i < 500 && status != "HTTP/1.1 200 OK"; ++i) {
        Client c(server.port());
        c.send(kGetAndClose);
        status = statusLine(c.readUntilClosed().bytes);
        if (status != "HTTP/1.1 200 OK") std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(status, "HTTP/1.1 200 OK");
}

// Clients that hold every slot with idle connections (never a byte sent,
// or waiting for their next request) cannot keep a newcomer out: it takes
// the slot idle longest, whose client sees the connection closed.
TEST(ServerLimitsInProcess, NewcomerTakesTheLongestIdleSlot) {
    Router router = testRouter();
    ServerLimits limits;
    limits.connections = 8;  // six per client
    RunningServer server(router, limits);
    std::vector<std::unique_ptr<Client>> idle;
    for (const char* from : {"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5"}) {
        for (int i = 0; i < 2; ++i) {
            idle.push_back(std::make_unique<Client>(server.port(), 0, from));
            if (i == 1) {  // waits for its next request
                idle.back()->send(kGet);
                char buf[256];
                ASSERT_GT(::recv(idle.back()->fd(), buf, sizeof buf, 0), 0);
            }
        }
    }
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        Client dashboard(server.port());
        dashboard.send(kGetAndClose);
        auto got = dashboard.readUntilClosed();
        EXPECT_EQ(statusLine(got.bytes), "HTTP/1.1 200 OK");
    }
    // The first connections, idle longest, were closed without a word.
    auto first = idle.front()->readUntilClosed();
    EXPECT_TRUE(first.closed);
    EXPECT_EQ(first.bytes, "");
}

// One client opening connection after connection (and never sending a
// byte) holds at most its share: each newcomer of its own takes its own
// oldest, and everyone else still gets in.
TEST(ServerLimitsInProcess, OneClientHoldsAtMostItsShare) {
    Router router = testRouter();
    ServerLimits limits;
    limits.connections = 8;  // six per client
    RunningServer server(router, limits);
    std::vector<std::unique_ptr<Client>> silent;
    for (int i = 0; i < 20; ++i) silent.push_back(std::make_unique<Client>(server.port(), 0, "127.0.0.2"));
    awaitAccepted(server.port(), "127.0.0.3");
    int open = 0;
    for (auto& c : silent) {
        timeval tv{0, 200000};
        ::setsockopt(c->fd(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        if (!c->readUntilClosed().closed) ++open;
    }
    EXPECT_EQ(open, int(perClientShare(8)));
    for (int i = 0; i < 6; ++i) {
        Client other(server.port(), 0, "127.0.0.4");
        other.send(kGetAndClose);
        EXPECT_EQ(statusLine(other.readUntilClosed().bytes), "HTTP/1.1 200 OK");
    }
}

// The first connection is served by the thread that ran the server, and a
// dashboard may hold it open between polls. Threads that accept and then
// find nothing for a while end, but never the last one in accept: a
// second client is answered at once, not when the first connection ends.
TEST(ServerLimitsInProcess, NewConnectionsAreAcceptedWhileTheFirstStaysOpen) {
    Router router = testRouter();
    ServerLimits limits;
    limits.idle = 60s;
    RunningServer server(router, limits);
    Client dashboard(server.port());
    dashboard.send(kGet);
    std::string first;
    char buf[4096];
    while (first.find("fine") == std::string::npos) {
        ssize_t n = ::recv(dashboard.fd(), buf, sizeof buf, 0);
        ASSERT_GT(n, 0) << first;
        first.append(buf, std::size_t(n));
    }
    // Longer than an accepting thread waits with nothing to accept.
    std::this_thread::sleep_for(3500ms);
    Client other(server.port());
    other.send("GET /answer HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    auto got = other.readUntilClosed();  // at most the client's 10 s
    EXPECT_TRUE(got.closed);
    EXPECT_EQ(statusLine(got.bytes), "HTTP/1.1 200 OK");
}
