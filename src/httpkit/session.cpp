#include "httpkit/session.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include <boost/asio/error.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_static_buffer.hpp>
#include <boost/beast/http.hpp>

#include "httpkit/deadline_stream.h"
#include "httpkit/plain_socket.h"
#include "httpkit/refusal.h"
#include "httpkit/tls.h"
#include "httpkit/write_failure.h"

namespace vesk::httpkit {

namespace beast = boost::beast;
namespace http = boost::beast::http;
using boost::asio::ip::tcp;

namespace {

// The body of a request: counted and dropped as it arrives, never kept,
// so a connection holds no more than its read buffer whatever it sends.
struct DiscardBody {
    struct value_type {
        std::uint64_t bytes = 0;
    };
    class reader {
    public:
        template <bool isRequest, class Fields>
        reader(http::header<isRequest, Fields>&, value_type& body) : body_(body) {}
        void init(const boost::optional<std::uint64_t>&, beast::error_code& ec) { ec = {}; }
        template <class ConstBuffers>
        std::size_t put(const ConstBuffers& buffers, beast::error_code& ec) {
            ec = {};
            std::size_t n = boost::asio::buffer_size(buffers);
            body_.bytes += n;
            return n;
        }
        void finish(beast::error_code& ec) { ec = {}; }

    private:
        value_type& body_;
    };
};

using Parser = http::request_parser<DiscardBody>;
using ReadBuffer = beast::flat_static_buffer<ServerLimits::headBytes>;

// Sends all of `bytes` before the stream's deadline; false when it could not.
template <class Stream>
bool sendAll(Stream& stream, std::string_view bytes, beast::error_code& ec) {
    while (!bytes.empty()) {
        std::size_t n = stream.write_some(boost::asio::buffer(bytes.data(), bytes.size()), ec);
        if (ec) return false;
        bytes.remove_prefix(n);
    }
    return true;
}

// A request refused before any handler runs gets the plain-text status;
// the connection closes after it.
template <class Stream>
void sendPlainRefusal(Stream& stream, http::status status, const ServerLimits& limits) {
    stream.setDeadline(Clock::now() + limits.write);
    beast::error_code ignored;
    sendAll(stream, plainAnswer(unsigned(status)), ignored);
}

// How a request read ended: complete, refused with a status, or gone
// without an answer (the peer closed or reset the connection).
struct ReadOutcome {
    bool complete = false;
    std::optional<http::status> refusal;
};

std::optional<http::status> parseFailureStatus(const beast::error_code& ec, const Parser& parser) {
    // A full read buffer holds an unfinished head, chunk-size line or trailer.
    if (ec == http::error::header_limit || ec == http::error::buffer_overflow)
        return http::status::request_header_fields_too_large;
    if (ec == http::error::body_limit) return http::status::payload_too_large;
    if (ec == beast::error::timeout)
        return parser.got_some() ? std::optional(http::status::request_timeout) : std::nullopt;
    for (http::error malformed :
         {http::error::bad_line_ending, http::error::bad_method, http::error::bad_target, http::error::bad_version,
          http::error::bad_field, http::error::bad_value, http::error::bad_content_length,
          http::error::bad_transfer_encoding, http::error::bad_chunk, http::error::bad_chunk_extension,
          http::error::bad_obs_fold})
        if (ec == malformed) return http::status::bad_request;
    return std::nullopt;
}

// The request's Transfer-Encoding lines joined, as one list; nullopt when
// it has none.
std::optional<std::string> transferEncodingOf(const http::request<DiscardBody>& req) {
    std::optional<std::string> joined;
    for (const auto& f : req) {
        if (f.name() != http::field::transfer_encoding) continue;
        if (joined) *joined += ',';
        else joined.emplace();
        const auto value = f.value();
        joined->append(value.data(), value.size());
    }
    return joined;
}

// Reads one request. Everything but body data (the head, chunk-size lines
// with their extensions, trailers) counts against the head limit, as the
// bytes the parser takes in; body data against the body limit. The parser
// stops after the head (it is not eager), so the body's framing is checked
// before any of the body is read.
template <class Stream>
ReadOutcome readRequest(Stream& stream, ReadBuffer& buffer, Parser& parser) {
    std::uint64_t headText = 0;
    bool framingChecked = false;
    while (!parser.is_done()) {
        const std::uint64_t dataBefore = parser.get().body().bytes;
        beast::error_code ec;
        std::size_t used = http::read_some(stream, buffer, parser, ec);
        headText += used - (parser.get().body().bytes - dataBefore);
        if (headText > ServerLimits::headBytes) return {false, http::status::request_header_fields_too_large};
        if (!framingChecked && parser.is_header_done()) {
            framingChecked = true;
            if (!transferEncodingIsReadable(transferEncodingOf(parser.get())))
                return {false, http::status::bad_request};
        }
        if (ec) return {false, parseFailureStatus(ec, parser)};
    }
    return {true, std::nullopt};
}

std::vector<Header> headersOf(const http::request<DiscardBody>& req) {
    std::vector<Header> out;
    for (const auto& f : req) out.push_back({std::string(f.name_string()), std::string(f.value())});
    return out;
}

}  // namespace

std::string endpointText(const tcp::endpoint& ep) {
    auto addr = ep.address();
    if (addr.is_v6() && addr.to_v6().is_v4_mapped())
        addr = boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, addr.to_v6());
    std::string host = addr.to_string();
    if (addr.is_v6()) host = "[" + host + "]";
    return host + ":" + std::to_string(ep.port());
}

std::string connectionEnds(int fd, const sockaddr* peer, socklen_t peerLength) {
    auto toEndpoint = [](const sockaddr* sa, socklen_t len) {
        tcp::endpoint ep;
        if (len > 0 && std::size_t(len) <= ep.capacity()) {
            std::memcpy(ep.data(), sa, len);
            ep.resize(len);
        }
        return ep;
    };
    sockaddr_storage local{};
    socklen_t localLength = sizeof local;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLength) != 0) localLength = 0;
    return endpointText(toEndpoint(reinterpret_cast<const sockaddr*>(&local), localLength)) + "->" +
           endpointText(toEndpoint(peer, peerLength));
}

ConnectionEnds::ConnectionEnds(int fd, const sockaddr* peer, socklen_t peerLength)
    : fd_(fd), peerLength_(std::min<socklen_t>(peerLength, sizeof peer_)) {
    if (peerLength_ > 0) std::memcpy(&peer_, peer, peerLength_);
}

std::string ConnectionEnds::text() const {
    if (fd_ < 0) return text_;
    return connectionEnds(fd_, reinterpret_cast<const sockaddr*>(&peer_), peerLength_);
}

namespace {

// The requests of one connection over `stream` (plain or TLS).
template <class Stream>
void serveRequests(Stream& stream, const ConnectionEnds& ends, const Router& router, const WriteFailureLog& log,
                   const ServerLimits& limits, SlotLease lease) {
    ReadBuffer buffer;
    for (bool first = true;; first = false) {
        // A pipelined request may be waiting in the buffer already; else
        // the connection is idle, and its slot may be taken meanwhile.
        if (buffer.size() == 0) {
            if (!first) lease.becomeIdle();
            stream.setDeadline(Clock::now() + (first ? limits.firstByte : limits.idle));
            if (!stream.waitReadable()) break;  // nothing asked in time: closed without a word
        }
        if (!lease.startRequest()) break;  // its slot went to a newcomer
        stream.setDeadline(Clock::now() + limits.request);
        Parser parser;
        parser.header_limit(ServerLimits::headBytes);
        parser.body_limit(limits.bodyBytes);
        ReadOutcome read = readRequest(stream, buffer, parser);
        if (!read.complete) {
            if (read.refusal) sendPlainRefusal(stream, *read.refusal, limits);
            break;
        }
        lease.requestRead();
        auto& raw = parser.get();
        auto request = makeRequest(std::string(raw.method_string()), std::string(raw.target()), headersOf(raw),
                                   raw.version());
        if (!request) {
            sendPlainRefusal(stream, http::status::bad_request, limits);
            break;
        }
        bool head = request.value().method == "HEAD";
        Context ctx(std::move(request.value()));
        ctx.attachLease(&lease);
        Dispatch dispatch = router.handle(ctx);

        Response& out = ctx.response();
        http::response<http::string_body> res{static_cast<http::status>(out.status), raw.version()};
        for (const auto& h : out.headers) res.insert(h.name, h.value);
        // HEAD answers carry the length the body would have had, and no body.
        res.content_length(out.body.size());
        if (!head) res.body() = std::move(out.body);
        res.keep_alive(raw.keep_alive());
        stream.setDeadline(Clock::now() + limits.write);
        beast::error_code ec;
        http::write(stream, res, ec);
        if (ec) {
            // A failed write of a handler's answer is a failure of its chain:
            // logged as the recovery handler logs one (404s and redirects are
            // answered outside any chain). When the chain failed already, its
            // recovery entry is the one entry: a peer that has gone since adds
            // nothing (a write that timed out is a failure of its own).
            const bool alreadyLogged = ctx.failureLogged() && isBrokenConnection(ec);
            if (dispatch == Dispatch::Route && !alreadyLogged)
                log.sink(writeFailureEntry(ends.text(), ec, ctx.request(), log.key));
            break;
        }
        if (!res.keep_alive()) break;
    }
}

}  // namespace

void serveConnection(int fd, const ConnectionEnds& ends, const Router& router, const WriteFailureLog& log,
                     const ServerLimits& limits, SlotLease lease) {
    PlainSocket socket(fd);
    DeadlineStream stream(socket);
    serveRequests(stream, ends, router, log, limits, lease);
    ::shutdown(fd, SHUT_WR);
}

TlsOutcome serveTlsConnection(const TlsContext& tls, int fd, const ConnectionEnds& ends, const Router& router,
                              const WriteFailureLog& log, const ServerLimits& limits, SlotLease lease) {
    // The handshake is the start of the first request: its first byte
    // within the first-byte limit while the slot is idle, the rest within
    // the request limit, as a head's would be.
    if (!PlainSocket(fd).waitReadable(Clock::now() + limits.firstByte) || !lease.startRequest()) {
        ::shutdown(fd, SHUT_WR);
        return TlsOutcome::NotStarted;
    }
    TlsConnection connection(tls, fd);
    switch (connection.handshake(Clock::now() + limits.request, lease.trusted())) {
        case TlsConnection::Handshake::done: break;
        case TlsConnection::Handshake::plainHttp: {
            // Bytes that mean "HTTP" on the HTTPS port: the answer says which to use.
            static const std::string answer =
                plainAnswer(400, "400 Bad Request: this port speaks HTTPS only; use https://\n");
            refuse(fd, answer);
            return TlsOutcome::PlainHttp;
        }
        case TlsConnection::Handshake::closed:
        case TlsConnection::Handshake::timedOut:
        case TlsConnection::Handshake::failed:
            ::shutdown(fd, SHUT_WR);
            return TlsOutcome::HandshakeFailed;
    }
    lease.becomeIdle();  // until the first request's first byte, as on a plain connection
    DeadlineStream stream(connection);
    serveRequests(stream, ends, router, log, limits, lease);
    connection.shutdown();
    ::shutdown(fd, SHUT_WR);
    return TlsOutcome::Served;
}

}  // namespace vesk::httpkit
