// Refusing a connection before any handler runs.
#pragma once

#include <string>
#include <string_view>

namespace vesk::httpkit {

// The whole answer to a request refused before any handler runs (400, 408,
// 413, 431, 503): a plain-text status, then the connection closes. The
// body is "<status> <reason>" unless one is given.
std::string plainAnswer(unsigned status, std::string_view body = {});

// Refuses a connection outright, waiting on nothing: reads what the client
// has sent already (closing with it unread would reset the answer away),
// sends `answer` as far as the socket takes it now (a new connection's
// buffer takes a short answer whole), and shuts down the sending side. The
// caller closes the descriptor.
void refuse(int fd, std::string_view answer);

}  // namespace vesk::httpkit
