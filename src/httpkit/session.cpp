#include "httpkit/session.h"

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <optional>

#include "core/text.h"

namespace vesk::httpkit {

namespace beast = boost::beast;
namespace http = boost::beast::http;
using boost::asio::ip::tcp;

namespace {

// Request limits. The dashboard sends a short GET; 16 KiB of head leaves
// room for long cookies or authorization headers while bounding what an
// idle client can make a small router hold per connection. A body has no
// use on any route: up to 64 KiB is read and dropped so the connection stays
// usable, anything larger ends it.
constexpr std::uint32_t kHeadLimit = 16 * 1024;
constexpr std::uint64_t kBodyLimit = 64 * 1024;

// A plain answer to a request that cannot be served, then the connection ends.
void refuse(tcp::socket& socket, http::status status) {
    http::response<http::string_body> res{status, 11};
    res.set(http::field::content_type, "text/plain; charset=utf-8");
    res.set(http::field::connection, "close");
    res.body() = std::to_string(unsigned(status)) + " " + std::string(http::obsolete_reason(status));
    res.prepare_payload();
    beast::error_code ec;
    http::write(socket, res, ec);
}

// The status for a request the parser rejected, or none for a transport
// error (the peer went away mid-request).
std::optional<http::status> parseFailureStatus(const beast::error_code& ec) {
    if (ec == http::error::header_limit) return http::status::request_header_fields_too_large;
    if (ec == http::error::body_limit) return http::status::payload_too_large;
    for (http::error malformed :
         {http::error::bad_line_ending, http::error::bad_method, http::error::bad_target, http::error::bad_version,
          http::error::bad_field, http::error::bad_value, http::error::bad_content_length,
          http::error::bad_transfer_encoding, http::error::bad_chunk, http::error::bad_chunk_extension,
          http::error::bad_obs_fold})
        if (ec == malformed) return http::status::bad_request;
    return std::nullopt;
}

std::vector<Header> headersOf(const http::request<http::string_body>& req) {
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

void serveConnection(tcp::socket& socket, const tcp::endpoint& peer, const Router& router, const LogSink& log) {
    // The local address stays readable after a reset; the peer's does not.
    beast::error_code addrError;
    const std::string connection = endpointText(socket.local_endpoint(addrError)) + "->" + endpointText(peer);
    beast::flat_buffer buffer;
    for (;;) {
        http::request_parser<http::string_body> parser;
        parser.header_limit(kHeadLimit);
        parser.body_limit(kBodyLimit);
        beast::error_code ec;
        http::read(socket, buffer, parser, ec);
        if (ec) {
            if (auto status = parseFailureStatus(ec)) refuse(socket, *status);
            break;
        }
        auto& raw = parser.get();
        auto request = makeRequest(std::string(raw.method_string()), std::string(raw.target()), headersOf(raw),
                                   raw.version());
        if (!request) {
            refuse(socket, http::status::bad_request);
            break;
        }
        bool head = request.value().method == "HEAD";
        Context ctx(std::move(request.value()));
        Dispatch dispatch = router.handle(ctx);

        const Response& out = ctx.response();
        http::response<http::string_body> res{static_cast<http::status>(out.status), raw.version()};
        for (const auto& h : out.headers) res.insert(h.name, h.value);
        // HEAD answers carry the length the body would have had, and no body.
        res.content_length(out.body.size());
        if (!head) res.body() = out.body;
        res.keep_alive(raw.keep_alive());
        http::write(socket, res, ec);
        if (ec) {
            std::string failure = "write tcp " + connection + ": write: " + errnoText(ec.value());
            if (dispatch == Dispatch::Route && ec.category() == boost::system::system_category() &&
                isBrokenConnection(failure))
                log(brokenConnectionEntry(failure, ctx.request()));
            break;
        }
        if (!res.keep_alive()) break;
    }
    beast::error_code ignored;
    socket.shutdown(tcp::socket::shutdown_send, ignored);
    socket.close(ignored);
}

}  // namespace vesk::httpkit
