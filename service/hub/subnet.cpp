/*
 * Turns the text of an allow-list entry into address bytes plus a count of leading bits, then
 * tests a client's socket address by comparing that many bits. An IPv4 entry covers IPv4 clients
 * and IPv4-mapped IPv6 clients, an IPv6 entry the remaining IPv6 ones, and other address families
 * match nothing. An empty list therefore admits nobody.
 */
#include "service/hub/subnet.h"

#include "core/command_text.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>

namespace service {
namespace {

// For 20 bits, two whole bytes are compared and the third is masked with 0xF0. Zero bits match any
// address.
bool samePrefix(const std::uint8_t* a, const std::uint8_t* b, int bits)
{
    const int whole = bits / 8;
    if (std::memcmp(a, b, static_cast<std::size_t>(whole)) != 0)
        return false;
    // Returning here also keeps a full-length prefix from reading a byte past the address, such as
    // a[4] for IPv4 /32.
    if (bits % 8 == 0)
        return true;
    const auto mask = static_cast<std::uint8_t>(0xFF << (8 - bits % 8));
    return (a[whole] & mask) == (b[whole] & mask);
}

}  // namespace

std::optional<Subnet> Subnet::parse(const std::string& text)
{
    const auto slash = text.find('/');
    const std::string host = text.substr(0, slash);
    Subnet subnet;
    if (::inet_pton(AF_INET, host.c_str(), subnet.address.data()) == 1) {
        subnet.prefix = 32;
    } else if (::inet_pton(AF_INET6, host.c_str(), subnet.address.data()) == 1) {
        subnet.v6 = true;
        subnet.prefix = 128;
    } else {
        return std::nullopt;
    }
    if (slash != std::string::npos) {
        // The bare-address prefix, 32 or 128, doubles as the upper limit.
        const auto prefix = board::parseDecimal(text.substr(slash + 1), static_cast<std::uint64_t>(subnet.prefix));
        if (!prefix)
            return std::nullopt;
        subnet.prefix = static_cast<int>(*prefix);
    }
    return subnet;
}

bool Subnet::contains(const sockaddr* client) const
{
    if (client->sa_family == AF_INET) {
        if (v6)
            return false;
        const auto* in = reinterpret_cast<const sockaddr_in*>(client);
        return samePrefix(reinterpret_cast<const std::uint8_t*>(&in->sin_addr), address.data(), prefix);
    }
    if (client->sa_family != AF_INET6)
        return false;
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(client);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&in6->sin6_addr);
    // A mapped address carries its IPv4 part in bytes 12 to 15.
    if (IN6_IS_ADDR_V4MAPPED(&in6->sin6_addr))
        return !v6 && samePrefix(bytes + 12, address.data(), prefix);
    return v6 && samePrefix(bytes, address.data(), prefix);
}

bool allowed(const std::vector<Subnet>& allow, const sockaddr* client)
{
    return std::any_of(allow.begin(), allow.end(), [client](const Subnet& subnet) { return subnet.contains(client); });
}

bool listensOnLoopback(const std::string& address)
{
    return address == "::1" || address.rfind("127.", 0) == 0;
}

}  // namespace service
