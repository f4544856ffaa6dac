// HTTPS: the server's side of TLS 1.2 and 1.3 over an accepted socket.
// TlsContext holds what every connection shares (the certificate chain, the
// private key, the optional client CA), loaded once at start; TlsConnection
// is one connection's session.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/buffer.hpp>
#include <boost/system/error_code.hpp>

#include "core/result.h"
#include "httpkit/certificate_dates.h"
#include "httpkit/handshake_steps.h"
#include "httpkit/wait_for.h"

// The library's own types, kept out of this header.
struct WOLFSSL_CTX;
struct WOLFSSL;

namespace vesk::httpkit {

// PEM files. clientCa empty: no client certificate is asked for.
struct TlsFiles {
    std::string certificateChain;  // the server's certificate first, then its intermediates
    std::string privateKey;
    std::string clientCa;
};

class TlsContext {
public:
    // Reads and checks the files. Errors are one line naming the file and
    // the reason: unreadable (with the system's reason), a certificate or
    // key that cannot be parsed, a key that does not match the certificate,
    // a client CA that cannot be parsed.
    // `stepLinger`: how long its handshakes' stepping thread keeps the
    // library's per-thread data for the next handshake (HandshakeSteps).
    static Result<std::unique_ptr<TlsContext>> load(const TlsFiles& files,
                                                    std::chrono::milliseconds stepLinger = HandshakeSteps::kLinger);

    ~TlsContext();
    TlsContext(const TlsContext&) = delete;
    TlsContext& operator=(const TlsContext&) = delete;

    bool requiresClientCertificate() const { return requiresClientCertificate_; }
    WOLFSSL_CTX* native() const { return ctx_; }
    // Where the handshakes of its connections do their arithmetic.
    HandshakeSteps& handshakeSteps() const { return *steps_; }
    // The validity of the server's certificate, when its dates could be read.
    const std::optional<CertificateDates>& certificateDates() const { return dates_; }

private:
    TlsContext(WOLFSSL_CTX* ctx, bool requiresClientCertificate, std::chrono::milliseconds stepLinger);

    WOLFSSL_CTX* ctx_;
    bool requiresClientCertificate_;
    std::unique_ptr<HandshakeSteps> steps_;
    std::optional<CertificateDates> dates_;
};

// Whether the file at `path` may be read by users other than the agent's
// own user and group: by others, or by a group that is not the agent's
// (for a warning at start about the private key); false when it cannot be
// looked at.
bool readableByOthers(const std::string& path);

// One connection's TLS session, a transport of DeadlineStream: the same
// deadline-bounded reads and writes as PlainSocket, so the HTTP session
// runs over either.
class TlsConnection {
public:
    enum class Handshake {
        done,
        plainHttp,  // the peer's first bytes are an HTTP request, not a TLS record
        timedOut,   // the deadline passed first
        closed,     // the peer closed before the handshake ended
        failed,     // anything else: a protocol error, no acceptable client certificate...
    };

    // `fd`: a connected socket, still owned by the caller; it need not be
    // in non-blocking mode (every call is non-blocking at the socket).
    TlsConnection(const TlsContext& context, int fd);
    ~TlsConnection();
    TlsConnection(const TlsConnection&) = delete;
    TlsConnection& operator=(const TlsConnection&) = delete;

    // The library's steps run on the context's HandshakeSteps, a client
    // that has shown the right key (`trusted`) first.
    Handshake handshake(Clock::time_point deadline, bool trusted = false);

    // After a successful handshake. Errors: the system's error codes, asio's
    // eof at the end of the peer's data (with or without its close
    // notification), beast::error::timeout once the deadline has passed,
    // errc::protocol_error for a TLS failure.
    std::size_t receive(void* data, std::size_t size, Clock::time_point deadline, boost::system::error_code& ec);
    // Small pieces (a head, then a short body) are gathered into one record
    // rather than sent as one record each.
    std::size_t send(const boost::asio::const_buffer* pieces, std::size_t count, Clock::time_point deadline,
                     boost::system::error_code& ec);
    // Waits until the peer has sent something (or closed), or data the
    // library has decrypted already waits; false when the deadline passed.
    bool waitReadable(Clock::time_point deadline);

    // Sends the close notification if the socket takes it now; never waits
    // for the peer's.
    void shutdown();

private:
    static constexpr std::size_t kGather = 4096;

    friend class TlsContext;  // installs the callbacks below
    // The library's reads and writes go through these, on the socket.
    static int receiveCallback(WOLFSSL* ssl, char* buf, int size, void* self);
    static int sendCallback(WOLFSSL* ssl, char* buf, int size, void* self);

    // One record's worth of `data`, written whole.
    std::size_t writeRecord(const void* data, std::size_t size, Clock::time_point deadline,
                            boost::system::error_code& ec);
    // Waits for the library's wish after `rc`; false when the operation has
    // failed or the deadline passed (ec set).
    bool waitAfter(int rc, Clock::time_point deadline, boost::system::error_code& ec);

    const TlsContext& context_;
    WOLFSSL* ssl_;
    int fd_;
    int lastErrno_ = 0;       // of the last failed receive or send
    bool peerClosed_ = false;  // the last receive found the end of the peer's data
    std::unique_ptr<char[]> gather_;
};

}  // namespace vesk::httpkit
