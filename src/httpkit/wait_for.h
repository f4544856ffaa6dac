// Waiting on a socket until a deadline: the one poll loop of every stream
// and handshake of the HTTP service.
#pragma once

#include <chrono>

#include <boost/system/error_code.hpp>

namespace vesk::httpkit {

using Clock = std::chrono::steady_clock;

// The system's error code `err` as Boost's error code.
boost::system::error_code systemError(int err);

// Waits until `fd` is ready for `events` (POLLIN, POLLOUT) or the deadline;
// false with `ec` set on timeout (beast::error::timeout) or a poll failure.
bool waitFor(int fd, short events, Clock::time_point deadline, boost::system::error_code& ec);

}  // namespace vesk::httpkit
