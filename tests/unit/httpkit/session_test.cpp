#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "httpkit/session.h"


using namespace vesk::httpkit;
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

}  // namespace
