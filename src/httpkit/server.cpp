#include "httpkit/server.h"

#include <pthread.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>

#include "core/console.h"
#include "core/text.h"
#include "httpkit/session.h"

namespace vesk::httpkit {

namespace {

using boost::asio::ip::tcp;
using boost::system::error_code;

// Stack of each connection thread. A session that reads the host's
// figures, answers a snapshot, recovers a failed encoding with its stack
// trace and rejects a malformed request peaks near 22 KiB (measured on
// x86-64 by painting the stack). 256 KiB leaves a tenfold margin, and 500
// connections still take only 128 MiB of a 32-bit address space, where the
// 8 MiB default would exhaust it near 300.
constexpr std::size_t kThreadStack = 256 * 1024;

struct Connection {
    tcp::socket socket;
    tcp::endpoint peer;  // as accept saw it
    const Router* router;
    const LogSink* log;
};

void* runConnection(void* arg) {
    std::unique_ptr<Connection> conn(static_cast<Connection*>(arg));
    // Nothing may escape a detached thread: that would end the process.
    try {
        serveConnection(conn->socket, conn->peer, *conn->router, *conn->log);
    } catch (...) {
    }
    return nullptr;
}

void pause(long millis) {
    timespec ts{millis / 1000, (millis % 1000) * 1000000L};
    ::nanosleep(&ts, nullptr);
}

// Starts a detached thread with the small stack for one connection; on
// failure the connection is dropped.
bool startThread(std::unique_ptr<Connection> conn) {
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) return false;
    pthread_attr_setstacksize(&attr, std::max<std::size_t>(kThreadStack, PTHREAD_STACK_MIN));
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t tid;
    int rc = pthread_create(&tid, &attr, runConnection, conn.get());
    pthread_attr_destroy(&attr);
    if (rc != 0) return false;
    conn.release();  // owned by the thread now
    return true;
}

struct OpenFailure {
    const char* step;  // the system call that failed
    error_code ec;
};

// Opens, binds and listens on the any-address of one family.
std::optional<OpenFailure> openFamily(tcp::acceptor& acceptor, const tcp& family, unsigned short port) {
    error_code ec;
    acceptor.open(family, ec);
    if (ec) return OpenFailure{"socket", ec};
    if (family == tcp::v6()) {
        acceptor.set_option(boost::asio::ip::v6_only(false), ec);
        if (ec) return OpenFailure{"setsockopt", ec};
    }
    acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    if (ec) return OpenFailure{"setsockopt", ec};
    acceptor.bind(tcp::endpoint(family, port), ec);
    if (ec) return OpenFailure{"bind", ec};
    acceptor.listen(boost::asio::socket_base::max_listen_connections, ec);
    if (ec) return OpenFailure{"listen", ec};
    return std::nullopt;
}

// IPv6 with v6_only off takes IPv4 too. A host without IPv6 (no such
// family, or the any-address cannot be bound) is served on IPv4 alone.
Status openAcceptor(tcp::acceptor& acceptor, std::int32_t port) {
    const std::string prefix = "listen tcp :" + std::to_string(port) + ": ";
    if (!isPortNumber(port)) return Error{prefix + "invalid port"};
    auto p = static_cast<unsigned short>(port);
    auto failure = openFamily(acceptor, tcp::v6(), p);
    if (failure) {
        int err = failure->ec.value();
        if (err == EAFNOSUPPORT || err == EADDRNOTAVAIL || err == EPROTONOSUPPORT) {
            error_code ignored;
            acceptor.close(ignored);
            failure = openFamily(acceptor, tcp::v4(), p);
        }
    }
    if (failure) return Error{prefix + failure->step + ": " + errnoText(failure->ec.value())};
    return okStatus();
}

}  // namespace

Status serve(const Router& router, std::int32_t port, LogSink log) {
    if (!log) log = [](std::string_view entry) { writeStderr(entry); };
    boost::asio::io_context io;
    tcp::acceptor acceptor(io);
    if (Status opened = openAcceptor(acceptor, port); !opened) return opened;

    // Writes go out with MSG_NOSIGNAL (Asio does this on Linux), so a peer
    // that has gone gives EPIPE, never SIGPIPE; the disposition stays as
    // inherited, which keeps it default for the commands the snapshot runs.
    for (;;) {
        error_code ec;
        tcp::socket socket(io);
        tcp::endpoint peer;
        acceptor.accept(socket, peer, ec);
        if (ec) {
            // Out of descriptors or memory: wait for connections to end
            // rather than spin on the same failure.
            int err = ec.value();
            if (err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM) pause(100);
            else if (err != ECONNABORTED && err != EINTR && err != EAGAIN) pause(10);
            continue;
        }
        auto conn = std::make_unique<Connection>(Connection{std::move(socket), peer, &router, &log});
        if (!startThread(std::move(conn))) pause(100);
    }
}

}  // namespace vesk::httpkit
