// One connection: its requests one after another, with keep-alive.
#pragma once

#include <boost/asio/ip/tcp.hpp>

#include "httpkit/recovery.h"
#include "httpkit/router.h"

namespace vesk::httpkit {

// Reads, answers and writes requests until the peer closes, asks to
// close, or sends something unreadable. Nothing throws out of it. `peer` is
// the address accept reported: a peer that has already reset the
// connection has none left to ask for.
void serveConnection(boost::asio::ip::tcp::socket& socket, const boost::asio::ip::tcp::endpoint& peer,
                     const Router& router, const LogSink& log);

// "127.0.0.1:8080", "[::1]:8080"; an IPv4-mapped address as plain IPv4.
std::string endpointText(const boost::asio::ip::tcp::endpoint& ep);

}  // namespace vesk::httpkit
