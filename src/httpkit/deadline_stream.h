// A connection as a synchronous stream for Beast (SyncReadStream and
// SyncWriteStream), where every read and write waits at most until the
// stream's deadline, over either transport of the service: the plain
// socket (PlainSocket) or a TLS session (TlsConnection). A transport gives
//   std::size_t receive(void*, std::size_t, Clock::time_point, error_code&)
//   std::size_t send(const boost::asio::const_buffer*, std::size_t count,
//                    Clock::time_point, error_code&)
//   bool waitReadable(Clock::time_point)
// Errors: the system's error codes, asio's eof at the end of the peer's
// data, beast::error::timeout once the deadline has passed.
#pragma once

#include <cstddef>

#include <boost/asio/buffer.hpp>
#include <boost/system/error_code.hpp>
#include <boost/system/system_error.hpp>

#include "httpkit/wait_for.h"

namespace vesk::httpkit {

template <class Transport>
class DeadlineStream {
public:
    explicit DeadlineStream(Transport& transport) : transport_(transport) {}

    void setDeadline(Clock::time_point deadline) { deadline_ = deadline; }
    // Waits until the peer has sent something (or closed); false when the
    // deadline passed first.
    bool waitReadable() { return transport_.waitReadable(deadline_); }

    template <class MutableBuffers>
    std::size_t read_some(const MutableBuffers& buffers, boost::system::error_code& ec) {
        auto b = *boost::asio::buffer_sequence_begin(buffers);  // Beast reads into one buffer
        return transport_.receive(b.data(), b.size(), deadline_, ec);
    }
    template <class ConstBuffers>
    std::size_t write_some(const ConstBuffers& buffers, boost::system::error_code& ec) {
        boost::asio::const_buffer pieces[kMaxPieces];
        std::size_t n = 0;
        for (auto it = boost::asio::buffer_sequence_begin(buffers);
             it != boost::asio::buffer_sequence_end(buffers) && n < kMaxPieces; ++it) {
            boost::asio::const_buffer b(*it);
            if (b.size() != 0) pieces[n++] = b;
        }
        return transport_.send(pieces, n, deadline_, ec);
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

    std::size_t orThrow(std::size_t n) {
        if (lastError_) throw boost::system::system_error(lastError_);
        return n;
    }

    Transport& transport_;
    Clock::time_point deadline_ = Clock::time_point::max();
    boost::system::error_code lastError_;
};

}  // namespace vesk::httpkit
