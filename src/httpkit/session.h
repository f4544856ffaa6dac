// One connection: its requests one after another, with keep-alive.
#pragma once

#include <string>
#include <string_view>
#include <sys/socket.h>

#include <boost/asio/ip/tcp.hpp>

#include "httpkit/connection_slots.h"
#include "httpkit/limits.h"
#include "httpkit/recovery.h"
#include "httpkit/router.h"
#include "httpkit/write_failure.h"

namespace vesk::httpkit {

// The two ends of a connection as text, "local->peer", worked out only
// when an entry needs them (asking for the local address is a system call
// that most connections never need).
class ConnectionEnds {
public:
    ConnectionEnds(std::string text) : text_(std::move(text)), fd_(-1) {}
    ConnectionEnds(const char* text) : text_(text), fd_(-1) {}
    // `peer` is the address accept reported.
    ConnectionEnds(int fd, const sockaddr* peer, socklen_t peerLength);
    std::string text() const;

private:
    std::string text_;
    int fd_;
    sockaddr_storage peer_{};
    socklen_t peerLength_ = 0;
};

// Reads, answers and writes requests on the connected socket `fd` until
// the peer closes, asks to close, sends something unreadable, or lets a
// time limit pass; then shuts down the sending side (the caller closes
// `fd`). Nothing throws out of it. `ends` names the connection in the
// entries of answers that could not be written, which go to `log`
// ("127.0.0.1:8080->127.0.0.1:41234"). The connection is idle in `lease`
// while it waits for a request, and ends when its slot was taken.
void serveConnection(int fd, const ConnectionEnds& ends, const Router& router, const WriteFailureLog& log,
                     const ServerLimits& limits, SlotLease lease = {});

class TlsContext;

enum class TlsOutcome { Served, NotStarted, PlainHttp, HandshakeFailed };

// serveConnection over TLS: the handshake first (its first byte within the
// first-byte limit, the whole of it within the request limit), then the
// same requests and answers. A client that speaks plain HTTP gets a short
// plain-text 400 saying to use https, and the connection closes.
TlsOutcome serveTlsConnection(const TlsContext& tls, int fd, const ConnectionEnds& ends, const Router& router,
                              const WriteFailureLog& log, const ServerLimits& limits, SlotLease lease = {});

// "local->peer" for an accepted socket; `peer` is the address accept
// reported: a peer that has already reset the connection has none left to
// ask for.
std::string connectionEnds(int fd, const sockaddr* peer, socklen_t peerLength);

// "127.0.0.1:8080", "[::1]:8080"; an IPv4-mapped address as plain IPv4.
std::string endpointText(const boost::asio::ip::tcp::endpoint& ep);

}  // namespace vesk::httpkit
