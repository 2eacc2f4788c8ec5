// The networks of an allow list ("10.0.0.0/8", "::1", "fd00::/8"), and whether a client's
// address is in one of them.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct sockaddr;

namespace service {

struct Subnet {
    bool v6 = false;
    std::array<std::uint8_t, 16> address{};  // the first 4 bytes for IPv4
    int prefix = 0;                          // bits that must match

    // "address/prefix", or a bare address for that one host; nothing when it is neither.
    static std::optional<Subnet> parse(const std::string& text);
    // An IPv4 client on an IPv6 socket (::ffff:a.b.c.d) is matched as IPv4.
    bool contains(const sockaddr* client) const;
};

bool allowed(const std::vector<Subnet>& allow, const sockaddr* client);

// A listening address that only this machine can reach.
bool listensOnLoopback(const std::string& address);

}  // namespace service
