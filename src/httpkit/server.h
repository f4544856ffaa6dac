// The HTTP/1.1 service: one listening socket, at most
// ServerLimits::connections connections at once, shared fairly
// (connection_slots.h). The thread that accepts a connection serves it,
// and threads of the pool wait in accept for the next ones.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "core/result.h"
#include "core/thread_pool.h"
#include "core/unique_fd.h"
#include "httpkit/limits.h"
#include "httpkit/recovery.h"
#include "httpkit/router.h"
#include "httpkit/session.h"
#include "httpkit/write_failure.h"

namespace vesk::httpkit {

// A port the listening socket can take: 0 (the system chooses) to 65535.
constexpr bool isPortNumber(std::int32_t port) { return port >= 0 && port <= 65535; }

class Server {
public:
    // `log` receives the entries of answers that could not be written
    // (default: standard error), with its key masked in their request
    // heads. `router` must outlive the server. Connections run on `pool`
    // (default: the process's pool).
    explicit Server(const Router& router, ServerLimits limits = {}, WriteFailureLog log = {},
                    ThreadPool* pool = nullptr);
    // Stops (see stop) and closes the listening socket.
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Opens the listening socket on every interface at `port` (IPv6 and
    // IPv4 alike; 0 lets the system choose), or on `address` alone when
    // one is given (an IP literal, see parseIpAddress), even one the host
    // does not have yet. Errors are one-line texts such as
    // "listen tcp :70000: invalid port" or "listen tcp :8080: bind: address already in use".
    Status listen(std::int32_t port, const std::string& address = {});
    // The port the socket is bound to.
    std::uint16_t port() const;

    // Serve HTTPS only, with `tls` (which must outlive the server); before
    // run(). Failed handshakes are counted, and reported to the log at
    // most once a minute, never one line each.
    void useTls(const TlsContext* tls);

    // Accepts and serves connections, on this thread and the pool's,
    // until stop() is called.
    void run();
    // Ends run(), then waits until every connection has ended (each ends
    // within the server's time limits).
    void stop();

private:
    struct Shared;

    std::shared_ptr<Shared> shared_;
    UniqueFd listenFd_;
};

}  // namespace vesk::httpkit
