/*
 * Reads from and writes to a connected socket with a deadline on each call. receive and send try
 * the system call first and go to waitFor only when the socket would block, then try again;
 * waitReadable just waits. The object holds nothing but the descriptor, which it does not close.
 */
#include "httpkit/plain_socket.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <cerrno>

#include <boost/asio/error.hpp>

namespace vesk::httpkit {

bool PlainSocket::waitReadable(Clock::time_point deadline) {
    // The reason is dropped here: the caller learns only whether the wait succeeded.
    boost::system::error_code ec;
    return waitFor(fd_, POLLIN, deadline, ec);
}

std::size_t PlainSocket::receive(void* data, std::size_t size, Clock::time_point deadline,
                                 boost::system::error_code& ec) {
    ec = {};
    for (;;) {
        ssize_t n = ::recv(fd_, data, size, MSG_DONTWAIT);
        if (n > 0) return std::size_t(n);
        if (n == 0) {
            ec = boost::asio::error::eof;
            return 0;
        }
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            ec = systemError(errno);
            return 0;
        }
        if (!waitFor(fd_, POLLIN, deadline, ec)) return 0;
    }
}

std::size_t PlainSocket::send(const boost::asio::const_buffer* pieces, std::size_t count, Clock::time_point deadline,
                              boost::system::error_code& ec) {
    ec = {};
    iovec iov[16];
    std::size_t n = 0;
    // At most 16 pieces go into one call; with more, the rest are left out of the returned count,
    // so the caller must send again from there.
    for (; n < count && n < std::size(iov); ++n) iov[n] = {const_cast<void*>(pieces[n].data()), pieces[n].size()};
    msghdr msg{};
    msg.msg_iov = iov;
    msg.msg_iovlen = n;
    for (;;) {
        // MSG_NOSIGNAL: a peer that has gone gives EPIPE, never SIGPIPE.
        ssize_t sent = ::sendmsg(fd_, &msg, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (sent >= 0) return std::size_t(sent);
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            ec = systemError(errno);
            return 0;
        }
        if (!waitFor(fd_, POLLOUT, deadline, ec)) return 0;
    }
}

}  // namespace vesk::httpkit
