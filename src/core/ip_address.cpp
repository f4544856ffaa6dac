#include "core/ip_address.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/unique_fd.h"

namespace vesk {

std::optional<IpAddress> parseIpAddress(std::string_view text) {
    if (text.size() >= 2 && text.front() == '[' && text.back() == ']') text = text.substr(1, text.size() - 2);
    if (text.empty() || text.find('\0') != std::string_view::npos) return std::nullopt;
    const std::string host(text);
    IpAddress address;
    if (host.find(':') == std::string::npos) {
        // Four decimal parts only: getaddrinfo would also take the old
        // short forms, 192.168.1 for 192.168.0.1.
        auto& v4 = reinterpret_cast<sockaddr_in&>(address.socket);
        if (::inet_pton(AF_INET, host.c_str(), &v4.sin_addr) != 1) return std::nullopt;
        v4.sin_family = AF_INET;
        address.length = sizeof v4;
        return address;
    }
    // getaddrinfo for IPv6: it also takes a link-local address's interface.
    addrinfo hints{};
    hints.ai_family = AF_INET6;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICHOST | AI_PASSIVE;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) return std::nullopt;
    if (found->ai_family == AF_INET6 && found->ai_addrlen <= sizeof address.socket) {
        std::memcpy(&address.socket, found->ai_addr, found->ai_addrlen);
        address.length = found->ai_addrlen;
    }
    ::freeaddrinfo(found);
    if (address.length == 0) return std::nullopt;
    return address;
}

bool addressIsUp(const IpAddress& address) {
    // Binding a throwaway socket to it (any port) says whether the host has
    // it: EADDRNOTAVAIL when it does not. No interface list is read: on a
    // big-endian target under user-mode emulation, the routing socket that
    // getifaddrs reads is not translated and it never returns.
    const UniqueFd probe(::socket(address.family(), SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!probe.valid()) return true;  // cannot tell: no warning
    return ::bind(probe.get(), reinterpret_cast<const sockaddr*>(&address.socket), address.length) == 0 ||
           errno != EADDRNOTAVAIL;
}

}  // namespace vesk
