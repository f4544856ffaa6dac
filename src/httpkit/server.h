// The HTTP/1.1 service: one listening socket on every interface, one
// thread per connection.
#pragma once

#include <cstdint>

#include "core/result.h"
#include "httpkit/recovery.h"
#include "httpkit/router.h"

namespace vesk::httpkit {

// A port the listening socket can take: 0 (the system chooses) to 65535.
constexpr bool isPortNumber(std::int32_t port) { return port >= 0 && port <= 65535; }

// Listens on every interface at `port` (IPv6 and IPv4 alike; 0 lets the
// system choose) and serves until the process ends. Returns only when the
// socket cannot be opened, with a one-line text such as
// "listen tcp :70000: invalid port" or "listen tcp :8080: bind: address already in use".
// `log` receives the broken-connection entries (default: standard error).
Status serve(const Router& router, std::int32_t port, LogSink log = {});

}  // namespace vesk::httpkit
