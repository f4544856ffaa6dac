// The HTTP/1.1 service: one listening socket, each connection served by a
// thread of its own (a thread whose connection has ended takes the next one
// for two seconds before it ends), at most ServerLimits::connections
// connections at once, shared fairly (connection_slots.h).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "core/result.h"
#include "core/unique_fd.h"
#include "httpkit/limits.h"
#include "httpkit/recovery.h"
#include "httpkit/router.h"
#include "httpkit/write_failure.h"

namespace vesk::httpkit {

// A port the listening socket can take: 0 (the system chooses) to 65535.
constexpr bool isPortNumber(std::int32_t port) { return port >= 0 && port <= 65535; }

class Server {
public:
    // `log` receives the entries of answers that could not be written
    // (default: standard error), with its key masked in their request
    // heads. `router` must outlive the server.
    explicit Server(const Router& router, ServerLimits limits = {}, WriteFailureLog log = {});
    // Stops (see stop) and closes the listening socket.
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Opens the listening socket on every interface at `port` (IPv6 and
    // IPv4 alike; 0 lets the system choose), or on `address` alone when
    // one is given. Errors are one-line texts such as
    // "listen tcp :70000: invalid port" or "listen tcp :8080: bind: address already in use".
    Status listen(std::int32_t port, const std::string& address = {});
    // The port the socket is bound to.
    std::uint16_t port() const;

    // Accepts and serves connections until stop() is called.
    void run();
    // Ends run(), then waits until every connection has ended (each ends
    // within the server's time limits).
    void stop();

private:
    struct Shared;
    struct Accepted;
    enum class Admitted { Yes, NoSlot, NoResources };
    // Gives an accepted connection a slot and a thread; refused ones are
    // for the caller to answer.
    Admitted serve(Accepted accepted);
    // How long the accept loop may wait before it gives back what
    // connections freed; -1 when there is nothing to give back.
    int millisToNextRelease(std::chrono::steady_clock::time_point lastRelease);
    void releaseMemory();

    std::shared_ptr<Shared> shared_;
    UniqueFd listenFd_;
    std::atomic<bool> stopping_{false};
};

}  // namespace vesk::httpkit
