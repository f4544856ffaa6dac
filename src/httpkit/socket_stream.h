// A connected socket as a synchronous stream for Beast, where every read
// and write waits at most until the stream's deadline. Each call is
// non-blocking at the socket (MSG_DONTWAIT) and waits in poll, so a client
// that stops reading or writing costs a thread only until the deadline.
#pragma once

#include <chrono>
#include <cstddef>
#include <sys/uio.h>

#include <boost/asio/buffer.hpp>
#include <boost/system/error_code.hpp>
#include <boost/system/system_error.hpp>

namespace vesk::httpkit {

class SocketStream {
public:
    using Clock = std::chrono::steady_clock;

    explicit SocketStream(int fd) : fd_(fd) {}

    int fd() const { return fd_; }
    void setDeadline(Clock::time_point deadline) { deadline_ = deadline; }

    // Waits until the peer has sent something (or closed); false when the
    // deadline passed first.
    bool waitReadable();

    // Beast's SyncReadStream and SyncWriteStream. Errors: the system's
    // error codes, asio's eof at the end of the peer's data, and
    // beast::error::timeout once the deadline has passed.
    template <class MutableBuffers>
    std::size_t read_some(const MutableBuffers& buffers, boost::system::error_code& ec) {
        auto b = *boost::asio::buffer_sequence_begin(buffers);  // Beast reads into one buffer
        return receive(b.data(), b.size(), ec);
    }
    template <class ConstBuffers>
    std::size_t write_some(const ConstBuffers& buffers, boost::system::error_code& ec) {
        iovec iov[kMaxPieces];
        std::size_t n = 0;
        for (auto it = boost::asio::buffer_sequence_begin(buffers);
             it != boost::asio::buffer_sequence_end(buffers) && n < kMaxPieces; ++it) {
            boost::asio::const_buffer b(*it);
            if (b.size() == 0) continue;
            iov[n++] = {const_cast<void*>(b.data()), b.size()};
        }
        return send(iov, n, ec);
    }
    template <class MutableBuffers>
    std::size_t read_some(const MutableBuffers& buffers) {
        return orThrow(read_some(buffers, lastError_));
    }
    template <class ConstBuffers>
    std::size_t write_some(const ConstBuffers& buffers) {
        return orThrow(write_some(buffers, lastError_));
    }

private:
    static constexpr std::size_t kMaxPieces = 16;

    std::size_t receive(void* data, std::size_t size, boost::system::error_code& ec);
    std::size_t send(iovec* iov, std::size_t count, boost::system::error_code& ec);
    // Waits for `events`; false (with ec set) on timeout or a poll failure.
    bool wait(short events, boost::system::error_code& ec);
    std::size_t orThrow(std::size_t n) {
        if (lastError_) throw boost::system::system_error(lastError_);
        return n;
    }

    int fd_;
    Clock::time_point deadline_ = Clock::time_point::max();
    boost::system::error_code lastError_;
};

}  // namespace vesk::httpkit
