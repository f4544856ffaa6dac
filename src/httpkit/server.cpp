#include "httpkit/server.h"

#include <pthread.h>

#include <algorithm>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <cerrno>
#include <ctime>
#include <memory>
#include <string>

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
    const Router* router;
    const LogSink* log;
};

void* runConnection(void* arg) {
    std::unique_ptr<Connection> conn(static_cast<Connection*>(arg));
    // Nothing may escape a detached thread: that would end the process.
    try {
        serveConnection(conn->socket, *conn->router, *conn->log);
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

Error listenError(std::int32_t port, std::string_view step, const error_code& ec) {
    return Error{"listen tcp :" + std::to_string(port) + ": " + std::string(step) + ": " + errnoText(ec.value())};
}

// IPv6 with v6_only off takes IPv4 too; a host without IPv6 gets IPv4 only.
Status openAcceptor(tcp::acceptor& acceptor, std::int32_t port) {
    if (port < 0 || port > 65535) return Error{"listen tcp :" + std::to_string(port) + ": invalid port"};
    auto p = static_cast<unsigned short>(port);
    error_code ec;
    bool v6 = true;
    acceptor.open(tcp::v6(), ec);
    if (!ec) acceptor.set_option(boost::asio::ip::v6_only(false), ec);
    if (ec) {
        error_code ignored;
        acceptor.close(ignored);
        v6 = false;
        ec.clear();
        acceptor.open(tcp::v4(), ec);
    }
    if (ec) return listenError(port, "socket", ec);
    acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    if (ec) return listenError(port, "setsockopt", ec);
    acceptor.bind(tcp::endpoint(v6 ? tcp::v6() : tcp::v4(), p), ec);
    if (ec) return listenError(port, "bind", ec);
    acceptor.listen(boost::asio::socket_base::max_listen_connections, ec);
    if (ec) return listenError(port, "listen", ec);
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
        acceptor.accept(socket, ec);
        if (ec) {
            // Out of descriptors or memory: wait for connections to end
            // rather than spin on the same failure.
            int err = ec.value();
            if (err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM) pause(100);
            else if (err != ECONNABORTED && err != EINTR && err != EAGAIN) pause(10);
            continue;
        }
        auto conn = std::make_unique<Connection>(Connection{std::move(socket), &router, &log});
        if (!startThread(std::move(conn))) pause(100);
    }
}

}  // namespace vesk::httpkit
