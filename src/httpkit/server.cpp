#include "httpkit/server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <deque>
#include <mutex>
#include <optional>

#include "core/console.h"
#include "core/detached_thread.h"
#include "core/idle_memory.h"
#include "core/errno_text.h"
#include "httpkit/connection_slots.h"
#include "httpkit/session.h"

namespace vesk::httpkit {

// Stack of each connection thread. A session that reads the host's
// figures, answers a snapshot, recovers a failed encoding with its stack
// trace and rejects a malformed request peaks near 22 KiB (measured on
// x86-64 by painting the stack), plus the 16 KiB read buffer it holds.
// 256 KiB leaves a sixfold margin, and 512 connections still take only
// 128 MiB of a 32-bit address space, where the 8 MiB default would
// exhaust it near 300.
constexpr std::size_t kThreadStack = 256 * 1024;

std::size_t connectionCap(std::size_t wanted, std::uint64_t descriptors) {
    if (descriptors <= kReservedDescriptors + kDescriptorsPerConnection) return 1;
    const std::uint64_t fit = (descriptors - kReservedDescriptors) / kDescriptorsPerConnection;
    return std::max<std::size_t>(1, std::size_t(std::min<std::uint64_t>(wanted, fit)));
}

// How long a connection thread whose connection has ended waits for the
// next one before it ends too. Starting a thread per connection was a
// third of the agent's CPU per snapshot (clone, the new thread's first
// faults, its exit and reaping); a thread that is still there takes the
// next connection for one wake-up. Two seconds covers a dashboard that
// polls every second or two; a slower one pays one thread start per poll
// and keeps no thread in between.
constexpr std::chrono::seconds kConnectionThreadLinger{2};

// An accepted connection on its way to a thread.
struct Server::Accepted {
    int fd = -1;
    sockaddr_storage peer{};
    socklen_t peerLength = 0;
    ConnectionSlots::Id slot = 0;
};

// What the connection threads share with the server. Held by each of them,
// so it outlives a server that is torn down while they finish.
struct Server::Shared {
    Shared(const Router& r, const ServerLimits& l, WriteFailureLog failures)
        : router(r), limits(l), log(std::move(failures)) {}

    const Router& router;
    const ServerLimits limits;
    const WriteFailureLog log;
    std::unique_ptr<ConnectionSlots> slots;  // set by run(), once the descriptor limit is known
    std::mutex mutex;
    std::condition_variable ended;
    std::condition_variable handedOver;  // a connection waits in `handoff`, or the server stops
    std::deque<Accepted> handoff;        // accepted, for threads that wait for a connection
    std::size_t threads = 0;  // connection threads alive, serving or waiting
    std::size_t waitingThreads = 0;
    bool stopping = false;
    // A connection or a connection thread ended since memory was last
    // released: what it freed may be given back.
    bool endedSinceRelease = false;

    // A connection thread: serves `first`, then each connection handed
    // over to it, until none comes within the linger time.
    static void serveConnections(const std::shared_ptr<Shared>& self, Accepted first);
};

void Server::Shared::serveConnections(const std::shared_ptr<Shared>& self, Accepted next) {
    for (;;) {
        try {
            serveConnection(next.fd,
                            connectionEnds(next.fd, reinterpret_cast<const sockaddr*>(&next.peer), next.peerLength),
                            self->router, self->log, self->limits, SlotLease{self->slots.get(), next.slot});
        } catch (...) {
            // Out of memory building the connection's name: the connection ends.
        }
        self->slots->release(next.slot);  // before the descriptor can be reused
        ::close(next.fd);
        std::unique_lock<std::mutex> lock(self->mutex);
        self->endedSinceRelease = true;
        ++self->waitingThreads;
        const bool got = self->handedOver.wait_for(lock, kConnectionThreadLinger, [&] {
            return !self->handoff.empty() || self->stopping;
        }) && !self->handoff.empty();
        --self->waitingThreads;
        if (!got) {
            --self->threads;
            self->endedSinceRelease = true;
            self->ended.notify_all();
            return;
        }
        next = self->handoff.front();
        self->handoff.pop_front();
    }
}

namespace {

// How often, at most, the memory that connections and their threads
// freed is given back while connections are open or end: a burst's stacks
// and heap come back within a second or two of its end, even while other
// connections stay open, and a dashboard's connection costs one look a
// second.
constexpr std::chrono::milliseconds kReleaseEvery{1000};

void sleepMillis(long millis) {
    timespec ts{millis / 1000, (millis % 1000) * 1000000L};
    ::nanosleep(&ts, nullptr);
}

// 503 to a connection past the cap, without waiting on the client: what
// it has sent already is read first, so closing does not reset the answer
// away, then whatever fits the socket buffer is sent.
void answerBusy(int fd) {
    static const std::string busy = plainAnswer(503);
    char scratch[4096];
    for (int i = 0; i < 4 && ::recv(fd, scratch, sizeof scratch, MSG_DONTWAIT) > 0; ++i) {
    }
    [[maybe_unused]] ssize_t n = ::send(fd, busy.data(), busy.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    ::shutdown(fd, SHUT_WR);
    ::close(fd);
}

struct OpenFailure {
    const char* step;  // the system call that failed
    int err;
};

// Opens, binds and listens; the socket is close-on-exec from the start.
std::optional<OpenFailure> openSocket(UniqueFd& socket, const sockaddr* addr, socklen_t length) {
    socket.reset(::socket(addr->sa_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const int fd = socket.get();
    if (fd < 0) return OpenFailure{"socket", errno};
    const int off = 0, on = 1;
    if (addr->sa_family == AF_INET6 && ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off) != 0)
        return OpenFailure{"setsockopt", errno};
    if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) return OpenFailure{"setsockopt", errno};
    if (::bind(fd, addr, length) != 0) return OpenFailure{"bind", errno};
    if (::listen(fd, SOMAXCONN) != 0) return OpenFailure{"listen", errno};
    return std::nullopt;
}

std::uint64_t descriptorLimit() {
    rlimit rl{};
    if (::getrlimit(RLIMIT_NOFILE, &rl) != 0 || rl.rlim_cur == RLIM_INFINITY) return UINT64_MAX;
    return std::uint64_t(rl.rlim_cur);
}

}  // namespace

Server::Server(const Router& router, ServerLimits limits, WriteFailureLog log)
    : shared_(std::make_shared<Shared>(router, limits,
                                       WriteFailureLog{log.sink ? std::move(log.sink) : standardError(),
                                                       std::move(log.key)})) {}

Server::~Server() {
    stop();  // before the listening socket closes with its owner
}

Status Server::listen(std::int32_t port, const std::string& address) {
    const std::string prefix = "listen tcp " + address + ":" + std::to_string(port) + ": ";
    if (!isPortNumber(port)) return Error{prefix + "invalid port"};
    const auto p = htons(static_cast<std::uint16_t>(port));
    sockaddr_in6 v6{};
    v6.sin6_family = AF_INET6;
    v6.sin6_addr = in6addr_any;
    v6.sin6_port = p;
    sockaddr_in v4{};
    v4.sin_family = AF_INET;
    v4.sin_addr.s_addr = htonl(INADDR_ANY);
    v4.sin_port = p;
    std::optional<OpenFailure> failure;
    if (!address.empty()) {
        if (::inet_pton(AF_INET, address.c_str(), &v4.sin_addr) == 1)
            failure = openSocket(listenFd_, reinterpret_cast<sockaddr*>(&v4), sizeof v4);
        else if (::inet_pton(AF_INET6, address.c_str(), &v6.sin6_addr) == 1)
            failure = openSocket(listenFd_, reinterpret_cast<sockaddr*>(&v6), sizeof v6);
        else
            return Error{prefix + "invalid address"};
    } else {
        // IPv6 with v6_only off takes IPv4 too. A host without IPv6 (no such
        // family, or the any-address cannot be bound) is served on IPv4 alone.
        failure = openSocket(listenFd_, reinterpret_cast<sockaddr*>(&v6), sizeof v6);
        if (failure && (failure->err == EAFNOSUPPORT || failure->err == EADDRNOTAVAIL ||
                        failure->err == EPROTONOSUPPORT)) {
            listenFd_.reset();
            failure = openSocket(listenFd_, reinterpret_cast<sockaddr*>(&v4), sizeof v4);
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

int Server::millisToNextRelease(std::chrono::steady_clock::time_point lastRelease) {
    {
        // Open connections free what their snapshots built while they stay
        // open (an answer that is not read keeps its connection for the
        // write limit), and a thread that lingers leaves its stack when it
        // ends; with no connection open, no thread left and none ended,
        // nothing more is freed.
        std::lock_guard<std::mutex> lock(shared_->mutex);
        if (!shared_->endedSinceRelease && shared_->threads == 0 && shared_->slots->held() == 0) return -1;
    }
    const auto left = lastRelease + kReleaseEvery - std::chrono::steady_clock::now();
    return std::max(0, int(std::chrono::duration_cast<std::chrono::milliseconds>(left).count()) + 1);
}

void Server::releaseMemory() {
    {
        std::lock_guard<std::mutex> lock(shared_->mutex);
        shared_->endedSinceRelease = false;
    }
    releaseIdleMemory();
}

void Server::run() {
    std::shared_ptr<Shared> shared = shared_;
    const std::size_t cap = connectionCap(shared->limits.connections, descriptorLimit());
    shared->slots = std::make_unique<ConnectionSlots>(cap, perClientShare(cap));
    auto lastRelease = std::chrono::steady_clock::now();
    while (!stopping_.load()) {
        if (const int wait = millisToNextRelease(lastRelease); wait >= 0) {
            pollfd p{listenFd_.get(), POLLIN, 0};
            if (::poll(&p, 1, wait) == 0) {
                releaseMemory();
                lastRelease = std::chrono::steady_clock::now();
                continue;
            }
        }
        sockaddr_storage peer{};
        socklen_t peerLength = sizeof peer;
        // Close-on-exec at once: a command started by another thread at
        // this moment must not inherit the connection.
        int fd = ::accept4(listenFd_.get(), reinterpret_cast<sockaddr*>(&peer), &peerLength, SOCK_CLOEXEC);
        if (fd < 0) {
            // Out of descriptors or memory: wait for connections to end
            // rather than spin on the same failure.
            int err = errno;
            if (err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM) sleepMillis(100);
            else if (err != ECONNABORTED && err != EINTR && err != EAGAIN) sleepMillis(10);
            continue;
        }
        // A fixed send buffer: the kernel would grow it to megabytes for a
        // client that does not read, and the write limit would never apply.
        ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &kSendBufferBytes, sizeof kSendBufferBytes);
        const Admitted admitted = serve(Accepted{fd, peer, peerLength, 0});
        if (admitted != Admitted::Yes) answerBusy(fd);
        if (admitted == Admitted::NoResources) sleepMillis(100);  // out of threads or memory: let connections end
    }
}

Server::Admitted Server::serve(Accepted accepted) {
    const std::shared_ptr<Shared>& shared = shared_;
    // Out of memory anywhere here (the slot table, the hand-off queue, the
    // new thread's record) refuses this connection, never ends the loop.
    ConnectionSlots::Admission admission;
    try {
        admission = shared->slots->admit(clientKeyOf(reinterpret_cast<const sockaddr*>(&accepted.peer),
                                                     accepted.peerLength),
                                         accepted.fd, std::chrono::steady_clock::now());
    } catch (...) {
        return Admitted::NoResources;
    }
    if (!admission.admitted) return Admitted::NoSlot;
    accepted.slot = admission.id;
    bool handedOver = false;
    {
        std::lock_guard<std::mutex> lock(shared->mutex);
        if (shared->waitingThreads > shared->handoff.size()) {
            try {
                shared->handoff.push_back(accepted);
                handedOver = true;
            } catch (...) {
            }
        }
        if (!handedOver) ++shared->threads;
    }
    if (handedOver) {
        shared->handedOver.notify_one();
        return Admitted::Yes;
    }
    bool started = false;
    try {
        started = startDetachedThread([shared, accepted] { Shared::serveConnections(shared, accepted); }, kThreadStack);
    } catch (...) {
    }
    if (started) return Admitted::Yes;
    {
        std::lock_guard<std::mutex> lock(shared->mutex);
        --shared->threads;
    }
    shared->slots->release(admission.id);
    return Admitted::NoResources;
}

void Server::stop() {
    if (stopping_.exchange(true)) return;
    // Wakes a blocked accept (it fails with EINVAL) without closing the
    // descriptor under it.
    if (listenFd_.valid()) ::shutdown(listenFd_.get(), SHUT_RDWR);
    std::unique_lock<std::mutex> lock(shared_->mutex);
    shared_->stopping = true;
    shared_->handedOver.notify_all();
    shared_->ended.wait(lock, [this] { return shared_->threads == 0; });
}

}  // namespace vesk::httpkit
