#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "api/respond.h"
#include "httpkit/session.h"

using namespace vesk::httpkit;
using vesk::api::resp;  // the agent's envelope, whose encoding failure the recovery handler catches
namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

// A peer that sends its request and resets the connection before the
// connection thread has even started: the broken-connection entry must still
// name both ends, as accept saw them.
TEST(ServeConnection, BrokenConnectionEntryNamesThePeerAfterAReset) {
    asio::io_context io;
    tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    tcp::socket client(io);
    client.connect(acceptor.local_endpoint());
    const std::string wantEnds = endpointText(acceptor.local_endpoint()) + "->" + endpointText(client.local_endpoint());
    asio::write(client, asio::buffer(std::string("GET /answer HTTP/1.1\r\nHost: x\r\n\r\n")));

    tcp::endpoint peer;
    tcp::socket server(io);
    acceptor.accept(server, peer);
    client.set_option(tcp::socket::linger(true, 0));
    client.close();  // a reset, not an orderly end
    // Wait (bounded) until the reset has reached the accepted socket.
    boost::system::error_code ec;
    for (int i = 0; i < 2000 && !ec; ++i) {
        server.remote_endpoint(ec);
        if (!ec) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (!ec) GTEST_SKIP() << "the reset did not arrive";

    Router router;
    router.get("/answer", {[](Context& c) { c.write(std::string(4096, 'x')); }});
    std::vector<std::string> entries;
    const std::string ends = connectionEnds(server.native_handle(), peer.data(), socklen_t(peer.size()));
    serveConnection(server.native_handle(), ends, router,
                    {.sink = [&](std::string_view e) { entries.emplace_back(e); }, .key = ""}, ServerLimits{});

    ASSERT_EQ(entries.size(), 1u);
    EXPECT_NE(entries[0].find("write tcp " + wantEnds + ": write: "), std::string::npos) << entries[0];
}

// A request whose body cannot be framed (anything but no coding or a
// single "chunked") gets 400 and the connection closes: the bytes after its
// head are never read as a request of their own.
TEST(ServeConnection, TransferEncodingOtherThanChunkedAloneIsRefused) {
    struct Row {
        const char* name;
        const char* codingLines;
        const char* body;
        int wantAnswers;  // 200s
    };
    const Row rows[] = {
        {"gzip", "Transfer-Encoding: gzip\r\n", "", 0},
        {"identity", "Transfer-Encoding: identity\r\n", "", 0},
        {"xchunked", "Transfer-Encoding: xchunked\r\n", "", 0},
        {"chunked, chunked", "Transfer-Encoding: chunked, chunked\r\n", "0\r\n\r\n", 0},
        {"chunked on two lines", "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n", "0\r\n\r\n", 0},
        {"chunked, gzip", "Transfer-Encoding: chunked, gzip\r\n", "0\r\n\r\n", 0},
        {"chunked alone is read", "Transfer-Encoding: chunked\r\n", "3\r\nabc\r\n0\r\n\r\n", 2},
    };
    Router router;
    router.get("/answer", {[](Context& c) { c.write("fine"); }});
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        int pair[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
        const std::string sent = std::string("GET /answer HTTP/1.1\r\nHost: x\r\n") + r.codingLines + "\r\n" +
                                 r.body + "GET /answer HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
        ASSERT_EQ(::write(pair[0], sent.data(), sent.size()), ssize_t(sent.size()));
        ::shutdown(pair[0], SHUT_WR);
        serveConnection(pair[1], "test", router, {.sink = [](std::string_view) {}, .key = ""}, ServerLimits{});
        ::close(pair[1]);
        std::string answer;
        char buf[4096];
        for (ssize_t n; (n = ::read(pair[0], buf, sizeof buf)) > 0;) answer.append(buf, std::size_t(n));
        ::close(pair[0]);

        int answers = 0;
        for (std::size_t at = 0; (at = answer.find("HTTP/1.1 ", at)) != std::string::npos; ++at) ++answers;
        if (r.wantAnswers == 0) {
            EXPECT_EQ(answer.rfind("HTTP/1.1 400 Bad Request\r\n", 0), 0u) << answer;
            EXPECT_EQ(answers, 1) << answer;
        } else {
            EXPECT_EQ(answers, r.wantAnswers) << answer;
            EXPECT_EQ(answer.find(" 400 "), std::string::npos) << answer;
        }
    }
}

// A peer that sent its request and has gone before the answer is written,
// on a socket pair: the request waits in the socket, and the answer's write
// fails with a broken pipe. A request whose chain failed already has its
// recovery entry and nothing more; any other request gets the
// broken-connection entry.
TEST(ServeConnection, PeerGoneAfterAFailureLeavesOneEntry) {
    struct Row {
        const char* name;
        Handler handler;
        std::string wantInEntry;
    };
    const Row rows[] = {
        {"figure that is not finite",
         [](Context& c) {
             vesk::json::Value snapshot = vesk::json::Value::map();
             snapshot.set("cpu", std::numeric_limits<double>::quiet_NaN());
             resp(c, 200, true, std::move(snapshot));
         },
         " panic recovered:\njson: unsupported value: NaN\n"},
        {"answer that could not be written", [](Context& c) { resp(c, 200, true, "fine"); },
         " write tcp a->b: write: broken pipe\nGET /stat HTTP/1.1\r\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        int fds[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        const std::string request = "GET /stat HTTP/1.1\r\nHost: x\r\n\r\n";
        ASSERT_EQ(::write(fds[1], request.data(), request.size()), ssize_t(request.size()));
        ::close(fds[1]);  // gone before the agent reads

        std::vector<std::string> entries;
        const vesk::LineSink collect = [&](std::string_view e) { entries.emplace_back(e); };
        Router router;
        router.use(recovery(collect));
        router.get("/stat", {row.handler});
        serveConnection(fds[0], "a->b", router, {.sink = collect, .key = ""}, ServerLimits{});
        ::close(fds[0]);

        ASSERT_EQ(entries.size(), 1u) << (entries.empty() ? "" : entries.back());
        EXPECT_NE(entries[0].find(row.wantInEntry), std::string::npos) << entries[0];
    }
}

}  // namespace
