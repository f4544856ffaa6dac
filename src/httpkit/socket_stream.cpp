/*
 * Moves bytes through a connected socket, trying the call first and waiting in poll only when the
 * socket has no data or no room, then trying again. Reads and writes share one deadline, so
 * retries never extend it, and a transfer that can proceed at once succeeds even after it.
 */
#include "httpkit/socket_stream.h"

#include <cerrno>
#include <climits>
#include <poll.h>
#include <sys/socket.h>

#include <boost/asio/error.hpp>
#include <boost/beast/core/error.hpp>

namespace vesk::httpkit {

namespace {

boost::system::error_code systemError(int err) { return {err, boost::system::system_category()}; }

}  // namespace

bool SocketStream::wait(short events, boost::system::error_code& ec) {
    for (;;) {
        // Rounds down to whole milliseconds, so 0.9 ms left counts as 0 and times out.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now()).count();
        if (left <= 0) {
            ec = boost::beast::error::timeout;
            return false;
        }
        pollfd p{fd_, events, 0};
        // A longer wait is cut to INT_MAX; poll then returns 0 and the loop measures again.
        int rc = ::poll(&p, 1, int(std::min<long long>(left, INT_MAX)));
        // Errors and hang-ups also count as ready: the caller's next recv or sendmsg reports them.
        if (rc > 0) return true;
        if (rc < 0 && errno != EINTR) {
            ec = systemError(errno);
            return false;
        }
    }
}

bool SocketStream::waitReadable() {
    boost::system::error_code ec;
    return wait(POLLIN, ec);
}

std::size_t SocketStream::receive(void* data, std::size_t size, boost::system::error_code& ec) {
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
        if (!wait(POLLIN, ec)) return 0;
    }
}

std::size_t SocketStream::send(iovec* iov, std::size_t count, boost::system::error_code& ec) {
    ec = {};
    msghdr msg{};
    msg.msg_iov = iov;
    msg.msg_iovlen = count;
    for (;;) {
        // MSG_NOSIGNAL: a peer that has gone gives EPIPE, never SIGPIPE.
        ssize_t n = ::sendmsg(fd_, &msg, MSG_DONTWAIT | MSG_NOSIGNAL);
        // May be less than the total, so callers such as sendAll continue from there.
        if (n >= 0) return std::size_t(n);
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            ec = systemError(errno);
            return 0;
        }
        if (!wait(POLLOUT, ec)) return 0;
    }
}

}  // namespace vesk::httpkit
