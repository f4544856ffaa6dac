// The recovery handler, first in every chain: a failure escaping a later
// handler is logged to standard error and answered 500, and serving goes on.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "httpkit/context.h"

namespace vesk::httpkit {

// Where log entries go; each entry is handed over whole, for one write.
using LogSink = std::function<void(std::string_view)>;

// The handler; `log` defaults to standard error.
Handler recovery(LogSink log = {});

// The entry for a failure caught by the recovery handler.
std::string recoveryEntry(std::string_view failure, std::string_view stackTrace);

// The request head for logs: request line, Host, other headers, CR LF
// separated and ending in an empty line; Authorization shows "*", the key
// header "***" and every `key` query value in the request line "***"
// (nothing for an empty value; pieces split at "&" and ";"). The console
// masks the configured key wherever else it shows up.
std::string maskedRequestHead(const Request& req);

// The entry written when the response of a routed request could not be
// sent because the peer has gone (broken pipe, connection reset).
std::string brokenConnectionEntry(std::string_view failure, const Request& req);

// "write: broken pipe" and "write: connection reset by peer" mark a
// connection the peer has gone from.
bool isBrokenConnection(std::string_view failure);

// The entry for an answer of a routed request that could not be written:
// the broken-connection entry when the peer has gone, else the ordinary
// entry with the stack trace (a write that timed out, or any other error).
std::string writeFailureEntry(std::string_view failure, const Request& req);

}  // namespace vesk::httpkit
