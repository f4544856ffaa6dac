#include "httpkit/tls.h"

#include "httpkit/tls_library.h"

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <vector>

#include <boost/asio/error.hpp>
#include <boost/beast/core/error.hpp>

#include "core/errno_text.h"
#include "core/unique_fd.h"
#include "httpkit/wait_for.h"

namespace vesk::httpkit {

namespace {

// Modern suites only: AEAD ciphers with forward secrecy. Names a library
// build does not have are skipped by it.
constexpr const char* kCipherList =
    "TLS13-AES128-GCM-SHA256:TLS13-AES256-GCM-SHA384:TLS13-CHACHA20-POLY1305-SHA256:"
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:"
    "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:"
    "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305";

// A certificate, key or CA file is a few KiB; a chain of many
// certificates a few tens.
constexpr off_t kMaxTlsFileBytes = 1024 * 1024;

// The whole of a regular file of at most kMaxTlsFileBytes, or why not: the
// open or read error in the system's words, or a file of another kind (a
// FIFO would hang the start, /dev/zero would never end) or too large.
// Opened without waiting, so a FIFO with no writer is refused at once.
Result<std::vector<unsigned char>> readWhole(const std::string& path) {
    UniqueFd f(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!f.valid()) return Error{pathError("open", path, errno)};
    struct stat st;
    if (::fstat(f.get(), &st) != 0) return Error{pathError("stat", path, errno)};
    if (!S_ISREG(st.st_mode)) return Error{path + ": not a regular file"};
    if (st.st_size > kMaxTlsFileBytes) return Error{path + ": larger than 1 MiB"};
    std::vector<unsigned char> data;
    unsigned char chunk[4096];
    for (;;) {
        ssize_t n = ::read(f.get(), chunk, sizeof chunk);
        if (n == 0) return data;
        if (n < 0) {
            if (errno == EINTR) continue;
            return Error{pathError("read", path, errno)};
        }
        data.insert(data.end(), chunk, chunk + n);
        if (off_t(data.size()) > kMaxTlsFileBytes) return Error{path + ": larger than 1 MiB"};
    }
}

// The library's functions; only called once a context has loaded it.
const TlsLibrary& lib() { return *tlsLibrary().value(); }

struct CtxDeleter {
    void operator()(WOLFSSL_CTX* ctx) const { lib().CTX_free(ctx); }
};
using CtxPtr = std::unique_ptr<WOLFSSL_CTX, CtxDeleter>;

struct SessionDeleter {
    void operator()(WOLFSSL* ssl) const { lib().freeSession(ssl); }
};
using SessionPtr = std::unique_ptr<WOLFSSL, SessionDeleter>;

// Whether the library's call `rc` on `ssl` only waits for the other side.
bool waitsForPeer(WOLFSSL* ssl, int rc) {
    const int err = lib().get_error(ssl, rc);
    return err == WOLFSSL_ERROR_WANT_READ || err == WOLFSSL_ERROR_WANT_WRITE;
}

// One handshake of the server context with a client of its own, over a
// socket pair, on this thread: a private key that does not go with the
// certificate fails it, whatever the key's kind. The library's own check
// lets some through (Debian's build: an ECDSA P-256 key of another
// certificate), and every handshake would then fail. With the library's
// own socket I/O, before the context gets the agent's.
Status handshakeWithItself(WOLFSSL_CTX* server) {
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, ends) != 0)
        return Error{"TLS: cannot check the key: " + errnoText(errno)};
    const UniqueFd clientEnd(ends[0]), serverEnd(ends[1]);
    CtxPtr clientCtx(lib().CTX_new(lib().v23_client_method()));
    if (!clientCtx) return Error{"TLS: cannot check the key (out of memory)"};
    lib().CTX_set_verify(clientCtx.get(), WOLFSSL_VERIFY_NONE, nullptr);
    SessionPtr client(lib().newSession(clientCtx.get())), self(lib().newSession(server));
    if (!client || !self || lib().set_fd(client.get(), clientEnd.get()) != WOLFSSL_SUCCESS ||
        lib().set_fd(self.get(), serverEnd.get()) != WOLFSSL_SUCCESS)
        return Error{"TLS: cannot check the key (out of memory)"};
    bool clientDone = false, serverDone = false, failed = false;
    for (int round = 0; round < 64 && !failed && !(clientDone && serverDone); ++round) {
        if (!clientDone) {
            const int rc = lib().connect(client.get());
            clientDone = rc == WOLFSSL_SUCCESS;
            failed = !clientDone && !waitsForPeer(client.get(), rc);
        }
        if (!serverDone && !failed) {
            const int rc = lib().accept(self.get());
            serverDone = rc == WOLFSSL_SUCCESS;
            failed = !serverDone && !waitsForPeer(self.get(), rc);
        }
    }
    // The arithmetic ran on this thread: what the library keeps for it goes.
    if (lib().freeThreadEccCache) lib().freeThreadEccCache();
    if (!clientDone || !serverDone) return Error{""};
    return okStatus();
}

Status loadFiles(WOLFSSL_CTX* ctx, const TlsFiles& files, std::optional<CertificateDates>& dates) {
    auto chain = readWhole(files.certificateChain);
    if (!chain) return Error{"TLS certificate: " + chain.error().text};
    if (auto read = certificateDates(std::string_view(reinterpret_cast<const char*>(chain.value().data()),
                                                      chain.value().size())))
        dates = read.value();
    auto key = readWhole(files.privateKey);
    if (!key) return Error{"TLS key: " + key.error().text};
    if (lib().CTX_use_certificate_chain_buffer_format(ctx, chain.value().data(), long(chain.value().size()),
                                                        WOLFSSL_FILETYPE_PEM) != WOLFSSL_SUCCESS)
        return Error{"TLS certificate " + files.certificateChain + ": no PEM certificate that can be parsed"};
    if (lib().CTX_use_PrivateKey_buffer(ctx, key.value().data(), long(key.value().size()), WOLFSSL_FILETYPE_PEM) !=
        WOLFSSL_SUCCESS)
        return Error{"TLS key " + files.privateKey + ": no PEM private key that can be parsed"};
    const std::string mismatch = "TLS key " + files.privateKey + ": does not match the certificate " + files.certificateChain;
    if (lib().CTX_check_private_key(ctx) != WOLFSSL_SUCCESS) return Error{mismatch};
    if (auto checked = handshakeWithItself(ctx); !checked)
        return Error{checked.error().text.empty() ? mismatch : checked.error().text};
    if (files.clientCa.empty()) {
        lib().CTX_set_verify(ctx, WOLFSSL_VERIFY_NONE, nullptr);
        return okStatus();
    }
    auto ca = readWhole(files.clientCa);
    if (!ca) return Error{"TLS client CA: " + ca.error().text};
    if (lib().CTX_load_verify_buffer(ctx, ca.value().data(), long(ca.value().size()), WOLFSSL_FILETYPE_PEM) !=
        WOLFSSL_SUCCESS)
        return Error{"TLS client CA " + files.clientCa + ": no PEM certificate that can be parsed"};
    lib().CTX_set_verify(ctx, WOLFSSL_VERIFY_PEER | WOLFSSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
    return okStatus();
}

// Whether the peer has closed its side (or the connection is gone), by a
// look that does not wait.
bool peerHasClosed(int fd) {
    pollfd p{fd, POLLRDHUP, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

// A TLS connection opens with a handshake record (content type 22); an
// HTTP request opens with its method, upper-case letters.
bool looksLikeHttpMethod(unsigned char first) { return first >= 'A' && first <= 'Z'; }

}  // namespace

Result<std::unique_ptr<TlsContext>> TlsContext::load(const TlsFiles& files, std::chrono::milliseconds stepLinger) {
    if (auto loaded = tlsLibrary(); !loaded) return loaded.error();
    CtxPtr ctx(lib().CTX_new(lib().v23_server_method()));
    if (!ctx) return Error{"TLS: cannot set up the library (out of memory)"};
    // TLS 1.2 at least; the groups of modern key exchanges only.
    int groups[] = {WOLFSSL_ECC_X25519, WOLFSSL_ECC_SECP256R1, WOLFSSL_ECC_SECP384R1};
    if (lib().CTX_SetMinVersion(ctx.get(), WOLFSSL_TLSV1_2) != WOLFSSL_SUCCESS ||
        lib().CTX_set_cipher_list(ctx.get(), kCipherList) != WOLFSSL_SUCCESS ||
        lib().CTX_set_groups(ctx.get(), groups, int(std::size(groups))) != WOLFSSL_SUCCESS)
        return Error{"TLS: the library lacks TLS 1.2 or the modern cipher suites"};
    std::optional<CertificateDates> dates;
    if (auto loaded = loadFiles(ctx.get(), files, dates); !loaded) return loaded.error();
    lib().CTX_SetIORecv(ctx.get(), &TlsConnection::receiveCallback);
    lib().CTX_SetIOSend(ctx.get(), &TlsConnection::sendCallback);
    std::unique_ptr<TlsContext> context(new TlsContext(ctx.release(), !files.clientCa.empty(), stepLinger));
    context->dates_ = dates;
    return context;
}

// The stepping thread lets go of the library's precomputed ECC points
// when it has had no step for its linger: kept, they would stay with
// whichever pool thread stepped last. While it steps they grow by about
// 0.8 MiB for each point used twice (the generator, and a P-256 client's
// ephemeral key, which the library checks before it multiplies), up to
// its 15 entries.
TlsContext::TlsContext(WOLFSSL_CTX* ctx, bool requiresClientCertificate, std::chrono::milliseconds stepLinger)
    : ctx_(ctx),
      requiresClientCertificate_(requiresClientCertificate),
      steps_(std::make_unique<HandshakeSteps>(
          [] {
              if (lib().freeThreadEccCache) lib().freeThreadEccCache();
          },
          processThreadPool(), stepLinger)) {}

TlsContext::~TlsContext() { lib().CTX_free(ctx_); }

bool readableByOthers(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return false;
    if (st.st_mode & S_IROTH) return true;
    return (st.st_mode & S_IRGRP) != 0 && st.st_gid != ::getegid();
}

TlsConnection::TlsConnection(const TlsContext& context, int fd)
    : context_(context), ssl_(lib().newSession(context.native())), fd_(fd), gather_(new char[kGather]) {
    if (ssl_) {
        lib().SetIOReadCtx(ssl_, this);
        lib().SetIOWriteCtx(ssl_, this);
    }
}

TlsConnection::~TlsConnection() { lib().freeSession(ssl_); }

int TlsConnection::receiveCallback(WOLFSSL*, char* buf, int size, void* self) {
    auto* c = static_cast<TlsConnection*>(self);
    for (;;) {
        ssize_t n = ::recv(c->fd_, buf, std::size_t(size), MSG_DONTWAIT);
        if (n > 0) return int(n);
        if (n == 0) {
            c->peerClosed_ = true;
            return WOLFSSL_CBIO_ERR_CONN_CLOSE;
        }
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return WOLFSSL_CBIO_ERR_WANT_READ;
        c->lastErrno_ = errno;
        return errno == ECONNRESET ? WOLFSSL_CBIO_ERR_CONN_RST : WOLFSSL_CBIO_ERR_GENERAL;
    }
}

int TlsConnection::sendCallback(WOLFSSL*, char* buf, int size, void* self) {
    auto* c = static_cast<TlsConnection*>(self);
    for (;;) {
        // MSG_NOSIGNAL: a peer that has gone gives EPIPE, never SIGPIPE.
        ssize_t n = ::send(c->fd_, buf, std::size_t(size), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n >= 0) return int(n);
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return WOLFSSL_CBIO_ERR_WANT_WRITE;
        c->lastErrno_ = errno;
        return errno == EPIPE ? WOLFSSL_CBIO_ERR_CONN_CLOSE : WOLFSSL_CBIO_ERR_GENERAL;
    }
}

bool TlsConnection::waitAfter(int rc, Clock::time_point deadline, boost::system::error_code& ec) {
    const int err = lib().get_error(ssl_, rc);
    if (err == WOLFSSL_ERROR_WANT_READ) return waitFor(fd_, POLLIN, deadline, ec);
    if (err == WOLFSSL_ERROR_WANT_WRITE) return waitFor(fd_, POLLOUT, deadline, ec);
    if (err == WOLFSSL_ERROR_ZERO_RETURN || peerClosed_)
        ec = boost::asio::error::eof;
    else if (lastErrno_ != 0)
        ec = systemError(lastErrno_);
    else
        ec = boost::system::errc::make_error_code(boost::system::errc::protocol_error);
    return false;
}

TlsConnection::Handshake TlsConnection::handshake(Clock::time_point deadline, bool trusted) {
    if (!ssl_) return Handshake::failed;
    // The first byte tells a TLS client from one speaking plain HTTP; it
    // is only looked at, and stays for the library to read.
    boost::system::error_code ec;
    for (;;) {
        if (!waitFor(fd_, POLLIN, deadline, ec))
            return ec == boost::beast::error::timeout ? Handshake::timedOut : Handshake::failed;
        unsigned char first;
        ssize_t n = ::recv(fd_, &first, 1, MSG_PEEK | MSG_DONTWAIT);
        if (n == 0) return Handshake::closed;
        if (n == 1) {
            if (looksLikeHttpMethod(first)) return Handshake::plainHttp;
            break;
        }
        if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) return Handshake::failed;
    }
    int rc = 0;
    bool gone = false;
    // A client that has closed already (a replayed ClientHello sent and
    // dropped) costs no arithmetic.
    const std::function<void()> step = [&] {
        gone = peerHasClosed(fd_);
        if (!gone) rc = lib().accept(ssl_);
    };
    for (;;) {
        switch (context_.handshakeSteps().run(step, trusted, deadline, fd_)) {
            case HandshakeSteps::Outcome::ran: break;
            case HandshakeSteps::Outcome::timedOut: return Handshake::timedOut;
            case HandshakeSteps::Outcome::gone: return Handshake::closed;
        }
        if (gone) return Handshake::closed;
        if (rc == WOLFSSL_SUCCESS) return Handshake::done;
        if (!waitAfter(rc, deadline, ec)) {
            if (ec == boost::beast::error::timeout) return Handshake::timedOut;
            if (ec == boost::asio::error::eof) return Handshake::closed;
            return Handshake::failed;
        }
    }
}

std::size_t TlsConnection::receive(void* data, std::size_t size, Clock::time_point deadline,
                                   boost::system::error_code& ec) {
    ec = {};
    if (size == 0) return 0;
    const int want = int(std::min<std::size_t>(size, INT_MAX));
    for (;;) {
        const int n = lib().read(ssl_, data, want);
        if (n > 0) return std::size_t(n);
        if (!waitAfter(n, deadline, ec)) return 0;
    }
}

std::size_t TlsConnection::writeRecord(const void* data, std::size_t size, Clock::time_point deadline,
                                       boost::system::error_code& ec) {
    // The library writes all it is given, as records; a write that must
    // wait is repeated with the same arguments, as it requires.
    const int want = int(std::min<std::size_t>(size, 1 << 20));
    for (;;) {
        const int n = lib().write(ssl_, data, want);
        if (n > 0) return std::size_t(n);
        if (!waitAfter(n, deadline, ec)) return 0;
    }
}

std::size_t TlsConnection::send(const boost::asio::const_buffer* pieces, std::size_t count,
                                Clock::time_point deadline, boost::system::error_code& ec) {
    ec = {};
    std::size_t gathered = 0;
    for (std::size_t i = 0; i < count && gathered < kGather; ++i) {
        const boost::asio::const_buffer& b = pieces[i];
        if (gathered == 0 && b.size() >= kGather) return writeRecord(b.data(), b.size(), deadline, ec);
        const std::size_t n = std::min(b.size(), kGather - gathered);
        std::copy_n(static_cast<const char*>(b.data()), n, gather_.get() + gathered);
        gathered += n;
    }
    if (gathered == 0) return 0;
    return writeRecord(gather_.get(), gathered, deadline, ec);
}

bool TlsConnection::waitReadable(Clock::time_point deadline) {
    if (ssl_ && lib().pending(ssl_) > 0) return true;
    boost::system::error_code ec;
    return waitFor(fd_, POLLIN, deadline, ec);
}

void TlsConnection::shutdown() {
    if (ssl_) lib().shutdown(ssl_);
}

}  // namespace vesk::httpkit
