#include "httpkit/server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <mutex>
#include <optional>

#include "core/console.h"
#include "core/errno_text.h"
#include "core/ip_address.h"
#include "httpkit/connection_slots.h"
#include "httpkit/refusal.h"
#include "httpkit/session.h"

namespace vesk::httpkit {

std::size_t connectionCap(std::size_t wanted, std::uint64_t descriptors) {
    if (descriptors <= kReservedDescriptors + kDescriptorsPerConnection) return 1;
    const std::uint64_t fit = (descriptors - kReservedDescriptors) / kDescriptorsPerConnection;
    return std::max<std::size_t>(1, std::size_t(std::min<std::uint64_t>(wanted, fit)));
}

// Connections the kernel holds for accept. Not SOMAXCONN: musl has it at
// 128, and a burst of 256 on the MIPS guest overflowed that while its one
// processor was busy with snapshots; the dropped connections' retries then
// back off for half a minute. The kernel caps it at net.core.somaxconn.
constexpr int kListenBacklog = 4096;

// What the server shares with the connections it hands to the pool. Held
// by each of them, so it outlives a server that is torn down while they
// finish.
struct Server::Shared {
    Shared(const Router& r, const ServerLimits& l, WriteFailureLog failures, ThreadPool& p)
        : router(r), limits(l), log(std::move(failures)), pool(p) {}

    const Router& router;
    const ServerLimits limits;
    const WriteFailureLog log;
    ThreadPool& pool;
    std::unique_ptr<ConnectionSlots> slots;  // set by run(), once the descriptor limit is known
    std::atomic<bool> stopping{false};
    const TlsContext* tls = nullptr;              // HTTPS only when set
    std::atomic<std::uint64_t> failedHandshakes{0};  // since the last report
    std::atomic<std::int64_t> lastHandshakeReport{INT64_MIN / 2};  // steady clock, milliseconds
    std::mutex mutex;
    std::condition_variable ended;  // the accept loop or the last connection ended while the server stops
    bool accepting = false;         // run()'s loop is running
    std::size_t connections = 0;    // handed to the pool and not ended yet

    // Counts a failed handshake; reports the count at most once a minute.
    void handshakeFailed();
    // Admits an accepted connection and hands it to the pool; a refused
    // one is answered 503 here.
    static void admit(const std::shared_ptr<Shared>& self, const sockaddr_storage& peer, socklen_t peerLength, int fd);
    // Serves an admitted connection, on a thread of the pool, and ends it.
    static void serve(const std::shared_ptr<Shared>& self, const sockaddr_storage& peer, socklen_t peerLength, int fd,
                      ConnectionSlots::Id id);
    void connectionEnded();
};

namespace {

void sleepMillis(long millis) {
    timespec ts{millis / 1000, (millis % 1000) * 1000000L};
    ::nanosleep(&ts, nullptr);
}

// 503 to a connection past the cap, without waiting on the client.
void answerBusy(int fd) {
    static const std::string busy = plainAnswer(503);
    refuse(fd, busy);
    ::close(fd);
}

struct OpenFailure {
    const char* step;  // the system call that failed
    int err;
};

// Opens, binds and listens; the socket is close-on-exec from the start.
// `freeBind`: the address may be one the host does not have yet (a
// router's LAN address before its network is up); connections come once
// it does.
std::optional<OpenFailure> openSocket(UniqueFd& socket, const sockaddr* addr, socklen_t length, bool freeBind) {
    socket.reset(::socket(addr->sa_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const int fd = socket.get();
    if (fd < 0) return OpenFailure{"socket", errno};
    const int off = 0, on = 1;
    if (addr->sa_family == AF_INET6 && ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off) != 0)
        return OpenFailure{"setsockopt", errno};
    if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) return OpenFailure{"setsockopt", errno};
    // IP_FREEBIND covers IPv6 sockets too.
    if (freeBind && ::setsockopt(fd, IPPROTO_IP, IP_FREEBIND, &on, sizeof on) != 0)
        return OpenFailure{"setsockopt", errno};
    if (::bind(fd, addr, length) != 0) return OpenFailure{"bind", errno};
    if (::listen(fd, kListenBacklog) != 0) return OpenFailure{"listen", errno};
    return std::nullopt;
}

std::uint64_t descriptorLimit() {
    rlimit rl{};
    if (::getrlimit(RLIMIT_NOFILE, &rl) != 0 || rl.rlim_cur == RLIM_INFINITY) return UINT64_MAX;
    return std::uint64_t(rl.rlim_cur);
}

}  // namespace

Server::Server(const Router& router, ServerLimits limits, WriteFailureLog log, ThreadPool* pool)
    : shared_(std::make_shared<Shared>(
          router, limits, WriteFailureLog{log.sink ? std::move(log.sink) : standardError(), std::move(log.key)},
          pool ? *pool : processThreadPool())) {}

Server::~Server() {
    stop();  // before the listening socket closes with its owner
}

Status Server::listen(std::int32_t port, const std::string& address) {
    const bool v6Literal = address.find(':') != std::string::npos && address.front() != '[';
    const std::string prefix =
        "listen tcp " + (v6Literal ? "[" + address + "]" : address) + ":" + std::to_string(port) + ": ";
    if (!isPortNumber(port)) return Error{prefix + "invalid port"};
    const auto p = htons(static_cast<std::uint16_t>(port));
    std::optional<OpenFailure> failure;
    if (!address.empty()) {
        std::optional<IpAddress> ip = parseIpAddress(address);
        if (!ip) return Error{prefix + "invalid address"};
        if (ip->family() == AF_INET) reinterpret_cast<sockaddr_in&>(ip->socket).sin_port = p;
        else reinterpret_cast<sockaddr_in6&>(ip->socket).sin6_port = p;
        failure = openSocket(listenFd_, reinterpret_cast<const sockaddr*>(&ip->socket), ip->length, true);
    } else {
        sockaddr_in6 v6{};
        v6.sin6_family = AF_INET6;
        v6.sin6_addr = in6addr_any;
        v6.sin6_port = p;
        sockaddr_in v4{};
        v4.sin_family = AF_INET;
        v4.sin_addr.s_addr = htonl(INADDR_ANY);
        v4.sin_port = p;
        // IPv6 with v6_only off takes IPv4 too. A host without IPv6 (no such
        // family, or the any-address cannot be bound) is served on IPv4 alone.
        failure = openSocket(listenFd_, reinterpret_cast<sockaddr*>(&v6), sizeof v6, false);
        if (failure && (failure->err == EAFNOSUPPORT || failure->err == EADDRNOTAVAIL ||
                        failure->err == EPROTONOSUPPORT)) {
            listenFd_.reset();
            failure = openSocket(listenFd_, reinterpret_cast<sockaddr*>(&v4), sizeof v4, false);
        }
    }
    if (failure) {
        listenFd_.reset();
        return Error{prefix + failure->step + ": " + errnoText(failure->err)};
    }
    return okStatus();
}

std::uint16_t Server::port() const {
    sockaddr_storage ss{};
    socklen_t length = sizeof ss;
    if (!listenFd_.valid() || ::getsockname(listenFd_.get(), reinterpret_cast<sockaddr*>(&ss), &length) != 0) return 0;
    if (ss.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port);
    return ntohs(reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
}

// How often failed handshakes are reported: a scanner or a client with a
// wrong certificate makes one each connection, which one line a minute
// tells an operator without flooding the console.
constexpr std::chrono::minutes kHandshakeReportEvery{1};

std::int64_t steadyMillis() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void Server::Shared::handshakeFailed() {
    failedHandshakes.fetch_add(1);
    const std::int64_t now = steadyMillis();
    std::int64_t last = lastHandshakeReport.load();
    const std::int64_t every = std::chrono::duration_cast<std::chrono::milliseconds>(kHandshakeReportEvery).count();
    if (now - last < every || !lastHandshakeReport.compare_exchange_strong(last, now)) return;
    const std::uint64_t n = failedHandshakes.exchange(0);
    try {
        log.sink("TLS: " + std::to_string(n) + (n == 1 ? " handshake" : " handshakes") +
                 " failed (reported at most once a minute)\n");
    } catch (...) {
    }
}

void Server::Shared::admit(const std::shared_ptr<Shared>& self, const sockaddr_storage& peer, socklen_t peerLength,
                           int fd) {
    // Out of memory here (the slot table, the task) refuses this
    // connection, never the loop.
    ConnectionSlots::Admission admission;
    try {
        admission = self->slots->admit(clientKeyOf(reinterpret_cast<const sockaddr*>(&peer), peerLength), fd,
                                       std::chrono::steady_clock::now());
    } catch (...) {
        answerBusy(fd);
        sleepMillis(100);  // out of memory: let connections end
        return;
    }
    if (!admission.admitted) return answerBusy(fd);
    {
        std::lock_guard<std::mutex> lock(self->mutex);
        ++self->connections;
    }
    bool handed = false;
    try {
        handed = self->pool.submit([self, peer, peerLength, fd, id = admission.id] {
            serve(self, peer, peerLength, fd, id);
        });
    } catch (...) {
    }
    if (handed) return;
    // No thread for it (out of threads or memory): refused, and the loop
    // waits a little for connections to end.
    self->slots->release(admission.id);
    answerBusy(fd);
    self->connectionEnded();
    sleepMillis(100);
}

void Server::Shared::serve(const std::shared_ptr<Shared>& self, const sockaddr_storage& peer, socklen_t peerLength,
                           int fd, ConnectionSlots::Id id) {
    try {
        const ConnectionEnds ends(fd, reinterpret_cast<const sockaddr*>(&peer), peerLength);
        const SlotLease lease{self->slots.get(), id};
        if (!self->tls) {
            serveConnection(fd, ends, self->router, self->log, self->limits, lease);
        } else if (serveTlsConnection(*self->tls, fd, ends, self->router, self->log, self->limits, lease) ==
                   TlsOutcome::HandshakeFailed) {
            self->handshakeFailed();
        }
    } catch (...) {
        // Out of memory building the connection's name: the connection ends.
    }
    self->slots->release(id);  // before the descriptor can be reused
    ::close(fd);
    self->connectionEnded();
}

void Server::Shared::connectionEnded() {
    std::lock_guard<std::mutex> lock(mutex);
    if (--connections == 0 && stopping.load()) ended.notify_all();
}

void Server::useTls(const TlsContext* tls) { shared_->tls = tls; }

void Server::run() {
    const std::shared_ptr<Shared> shared = shared_;
    const std::size_t cap = connectionCap(shared->limits.connections, descriptorLimit());
    shared->slots = std::make_unique<ConnectionSlots>(cap, perClientShare(cap));
    {
        std::lock_guard<std::mutex> lock(shared->mutex);
        if (shared->stopping.load()) return;
        shared->accepting = true;
    }
    // The one accept loop: every connection goes to a thread of the pool,
    // which alone decides how long its threads live and when memory goes
    // back to the system.
    while (!shared->stopping.load()) {
        sockaddr_storage peer{};
        socklen_t peerLength = sizeof peer;
        // Close-on-exec at once: a command started by another thread at
        // this moment must not inherit the connection.
        const int fd = ::accept4(listenFd_.get(), reinterpret_cast<sockaddr*>(&peer), &peerLength, SOCK_CLOEXEC);
        if (fd < 0) {
            const int err = errno;
            if (shared->stopping.load()) break;
            // Out of descriptors or memory: wait for connections to end
            // rather than spin on the same failure.
            if (err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM) sleepMillis(100);
            else if (err != ECONNABORTED && err != EINTR) sleepMillis(10);
            continue;
        }
        // A fixed send buffer: the kernel would grow it to megabytes for a
        // client that does not read, and the write limit would never apply.
        ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &kSendBufferBytes, sizeof kSendBufferBytes);
        // Every answer is written whole, so nothing is gained by holding a
        // small segment back: with Nagle's rule, the second of two small
        // writes (TLS records of pipelined answers) waited for the
        // client's delayed acknowledgement, 40 ms.
        const int on = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        Shared::admit(shared, peer, peerLength, fd);
    }
    std::lock_guard<std::mutex> lock(shared->mutex);
    shared->accepting = false;
    shared->ended.notify_all();
}

void Server::stop() {
    if (shared_->stopping.exchange(true)) return;
    // Wakes the blocked accept (it fails with EINVAL) without closing the
    // descriptor under it.
    if (listenFd_.valid()) ::shutdown(listenFd_.get(), SHUT_RDWR);
    std::unique_lock<std::mutex> lock(shared_->mutex);
    shared_->ended.wait(lock, [this] { return !shared_->accepting && shared_->connections == 0; });
}

}  // namespace vesk::httpkit
