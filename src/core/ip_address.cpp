#include "core/ip_address.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netdb.h>

#include <cstring>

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
    if (address.family() == AF_INET) {
        const auto& want = reinterpret_cast<const sockaddr_in&>(address.socket).sin_addr;
        if (want.s_addr == htonl(INADDR_ANY)) return true;
    } else {
        const auto& want = reinterpret_cast<const sockaddr_in6&>(address.socket).sin6_addr;
        if (IN6_IS_ADDR_UNSPECIFIED(&want)) return true;
    }
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return true;  // cannot tell: no warning
    bool up = false;
    for (const ifaddrs* i = list; i != nullptr && !up; i = i->ifa_next) {
        if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != address.family()) continue;
        if (address.family() == AF_INET) {
            up = reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr ==
                 reinterpret_cast<const sockaddr_in&>(address.socket).sin_addr.s_addr;
        } else {
            up = std::memcmp(&reinterpret_cast<const sockaddr_in6*>(i->ifa_addr)->sin6_addr,
                             &reinterpret_cast<const sockaddr_in6&>(address.socket).sin6_addr,
                             sizeof(in6_addr)) == 0;
        }
    }
    ::freeifaddrs(list);
    return up;
}

}  // namespace vesk
