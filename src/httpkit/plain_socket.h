// A connected socket as a transport of DeadlineStream: each call is
// non-blocking at the socket (MSG_DONTWAIT) and waits in poll, so a client
// that stops reading or writing costs a thread only until the deadline.
#pragma once

#include <cstddef>

#include <boost/asio/buffer.hpp>
#include <boost/system/error_code.hpp>

#include "httpkit/wait_for.h"

namespace vesk::httpkit {

class PlainSocket {
public:
    explicit PlainSocket(int fd) : fd_(fd) {}

    std::size_t receive(void* data, std::size_t size, Clock::time_point deadline, boost::system::error_code& ec);
    // Gathers the pieces into one system call.
    std::size_t send(const boost::asio::const_buffer* pieces, std::size_t count, Clock::time_point deadline,
                     boost::system::error_code& ec);
    bool waitReadable(Clock::time_point deadline);

private:
    int fd_;
};

}  // namespace vesk::httpkit
