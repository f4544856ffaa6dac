/*
 * Builds short plain-text answers and sends them on a connection that is being turned away,
 * without blocking.
 */
#include "httpkit/refusal.h"

#include <sys/socket.h>

#include <ostream>

#include <boost/beast/http/status.hpp>

namespace vesk::httpkit {

std::string plainAnswer(unsigned status, std::string_view body) {
    const std::string reason(boost::beast::http::obsolete_reason(static_cast<boost::beast::http::status>(status)));
    // plainAnswer(503) gives "503 Service Unavailable", so Content-Length is 23.
    const std::string text = body.empty() ? std::to_string(status) + " " + reason : std::string(body);
    return "HTTP/1.1 " + std::to_string(status) + " " + reason +
           "\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\nContent-Length: " +
           std::to_string(text.size()) + "\r\n\r\n" + text;
}

void refuse(int fd, std::string_view answer) {
    char scratch[4096];
    // At most 4 reads of 4096 bytes, 16 KiB, so a client that keeps sending cannot hold the caller
    // here.
    for (int i = 0; i < 4 && ::recv(fd, scratch, sizeof scratch, MSG_DONTWAIT) > 0; ++i) {
    }
    [[maybe_unused]] ssize_t n = ::send(fd, answer.data(), answer.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    ::shutdown(fd, SHUT_WR);
}

}  // namespace vesk::httpkit
