// An IP address as an operator writes it for the address to listen on:
// an IPv4 literal (192.0.2.1), an IPv6 literal (2001:db8::1, ::1), that in
// brackets ([::1]), or a link-local IPv6 address with its interface
// (fe80::1%br-lan). No host names: the agent binds what it is told.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <optional>
#include <string>
#include <string_view>

namespace vesk {

struct IpAddress {
    sockaddr_storage socket{};  // family and address, port 0
    socklen_t length = 0;
    int family() const { return socket.ss_family; }
};

// The address, or nullopt when `text` is none of the forms above. A
// link-local address whose interface does not exist (yet) is not one.
std::optional<IpAddress> parseIpAddress(std::string_view text);

// Whether the address is assigned to an interface of this host now (the
// any-addresses always are); true when that cannot be told.
bool addressIsUp(const IpAddress& address);

}  // namespace vesk
