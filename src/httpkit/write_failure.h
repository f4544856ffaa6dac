// An answer of a routed request that could not be written: its failure
// text, and the log entry it gets. A peer that has gone (a broken pipe, a
// reset connection) is logged with the request head only; any other
// failure (a write that timed out, any other error) like a failure the
// recovery handler caught, with the stack trace.
#pragma once

#include <string>
#include <string_view>

#include <boost/system/error_code.hpp>

#include "core/console.h"
#include "httpkit/request.h"

namespace vesk::httpkit {

// "write tcp <ends>: write: broken pipe", "write tcp <ends>: i/o timeout",
// ...: the error as the log entries show it. `ends` names the connection
// ("127.0.0.1:8080->127.0.0.1:41234").
std::string writeFailureText(std::string_view ends, const boost::system::error_code& ec);

// The write failed because the peer has gone: EPIPE or ECONNRESET.
bool isBrokenConnection(const boost::system::error_code& ec);

// Where these entries go, and the access key their request heads must not
// show (empty when none is configured).
struct WriteFailureLog {
    LineSink sink;  // standard error when empty
    std::string key;
};

// The entry for a peer that has gone: the failure text and the request
// head with `key` masked (maskedRequestHead), no stack trace.
std::string brokenConnectionEntry(std::string_view failure, const Request& req, std::string_view key);

// The entry of a failed write: the broken-connection entry or the recovery
// handler's.
std::string writeFailureEntry(std::string_view ends, const boost::system::error_code& ec, const Request& req,
                              std::string_view key);

}  // namespace vesk::httpkit
