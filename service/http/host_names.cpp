/*
 * Answers whether a Host or Origin header names this service, by looking the lower-cased text up
 * in a set of names with their port. The constructor fills the set with what is known at once and
 * starts a thread for the resolver's name. When allows() misses, it first takes in that name if it
 * has arrived, then on a wildcard address reads the interfaces again. Names are added, not
 * removed. Calls must not overlap: only the Lookup shared with the thread has a mutex.
 */
#include "service/http/host_names.h"

#include "core/board_identity.h"
#include "core/quiet_thread.h"
#include "core/text.h"
#include "core/worker_threads.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <unistd.h>

namespace service {
namespace {

constexpr auto kInterfacesRereadAfter = std::chrono::seconds(5);

bool isLoopback(const std::string& address)
{
    return address == "::1" || address.rfind("127.", 0) == 0;
}

// The names the system has for itself at once: the host name as set, and its first label.
std::vector<std::string> machineNames()
{
    std::vector<std::string> names = {board::hostName()};
    char name[256] = {};
    // The last byte is held back, so a name cut short still ends in a null.
    if (gethostname(name, sizeof name - 1) == 0 && name[0] != '\0')
        names.emplace_back(name);
    return names;
}

// The canonical name the resolver gives for the host name (from /etc/hosts or DNS).
std::string canonicalName()
{
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0 || name[0] == '\0')
        return {};
    addrinfo hints{};
    hints.ai_flags = AI_CANONNAME;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(name, nullptr, &hints, &found) != 0)
        return {};
    // The name belongs to the list, so it is copied before freeaddrinfo().
    std::string canonical = found && found->ai_canonname ? found->ai_canonname : "";
    freeaddrinfo(found);
    return canonical;
}

}  // namespace

HostNames::HostNames(const std::string& address, int port, const std::vector<std::string>& configured) : port_(port)
{
    wildcard_ = address == "0.0.0.0" || address == "::";
    for (const auto& name : configured)
        add(name);
    if (!wildcard_)
        add(address);
    if (wildcard_ || isLoopback(address)) {
        add("localhost");
        add("127.0.0.1");
        add("::1");
    }
    if (wildcard_ || !isLoopback(address)) {
        for (const auto& name : machineNames()) {
            add(name);
            add(name + ".local");
        }
        canonical_ = std::make_shared<Lookup>();
        // The thread shares ownership of the Lookup and does not touch `this`, so the HostNames
        // may be moved or destroyed while the resolver still waits.
        threads::startWorker([lookup = canonical_] {
            threads::keepSignalsAway();
            std::string name = canonicalName();
            std::lock_guard lock(lookup->mutex);
            lookup->name = std::move(name);
            lookup->done = true;
        });
    }
    if (wildcard_)
        addInterfaceAddresses();
}

void HostNames::add(const std::string& name)
{
    if (name.empty())
        return;
    // An IPv6 address is written in brackets in a Host header.
    const std::string host = name.find(':') != std::string::npos && name.front() != '[' ? "[" + name + "]" : name;
    // On port 8080, Bench7 becomes bench7:8080 and ::1 becomes [::1]:8080. On port 80 the bare
    // name goes in as well, since clients leave that port out.
    allowed_.insert(text::lowered(host) + ":" + std::to_string(port_));
    if (port_ == 80)
        allowed_.insert(text::lowered(host));
}

void HostNames::addInterfaceAddresses()
{
    // Stamped before the read, so a failed read also waits out the interval before the next.
    interfacesRead_ = std::chrono::steady_clock::now();
    ifaddrs* interfaces = nullptr;
    if (getifaddrs(&interfaces) != 0)
        return;
    for (const ifaddrs* i = interfaces; i; i = i->ifa_next) {
        if (!i->ifa_addr)
            continue;
        char text[INET6_ADDRSTRLEN] = {};
        if (i->ifa_addr->sa_family == AF_INET)
            inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr, text, sizeof text);
        else if (i->ifa_addr->sa_family == AF_INET6)
            inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(i->ifa_addr)->sin6_addr, text, sizeof text);
        // Other address families leave `text` empty, which add() ignores.
        add(text);
    }
    freeifaddrs(interfaces);
}

void HostNames::addCanonicalName()
{
    if (!canonical_)
        return;
    std::string name;
    {
        std::lock_guard lock(canonical_->mutex);
        // The resolver is not waited for: a later miss looks again.
        if (!canonical_->done)
            return;
        name = canonical_->name;
    }
    add(name);
    canonical_.reset();
}

bool HostNames::allows(const std::string& host)
{
    // Host names are not case-sensitive.
    const std::string lower = text::lowered(host);
    if (allowed_.count(lower) > 0)
        return true;
    addCanonicalName();
    if (allowed_.count(lower) > 0)
        return true;
    if (!wildcard_ || host.empty() || std::chrono::steady_clock::now() - interfacesRead_ < kInterfacesRereadAfter)
        return false;
    addInterfaceAddresses();
    return allowed_.count(lower) > 0;
}

bool HostNames::allowsOrigin(const std::string& origin)
{
    constexpr std::string_view scheme = "http://";
    return origin.size() > scheme.size() && text::equalsIgnoringCase(std::string_view(origin).substr(0, scheme.size()), scheme)
           && allows(origin.substr(scheme.size()));
}

}  // namespace service
