// One connection: its requests one after another, with keep-alive.
#pragma once

#include <boost/asio/ip/tcp.hpp>

#include "httpkit/recovery.h"
#include "httpkit/router.h"

namespace vesk::httpkit {

// Reads, answers and writes requests until the peer closes, asks to
// close, or sends something unreadable. Nothing throws out of it.
void serveConnection(boost::asio::ip::tcp::socket& socket, const Router& router, const LogSink& log);

// "write tcp 127.0.0.1:8080->127.0.0.1:51234: write: broken pipe": the
// text of a failed write on this socket.
std::string writeFailureText(const boost::asio::ip::tcp::socket& socket, int err);

}  // namespace vesk::httpkit
