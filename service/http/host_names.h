// The names a request's Host may give for this service: the listening address and the names
// of the machine it is on, so that a page whose name a DNS trick points at us is refused. On a
// wildcard address (0.0.0.0, [::]) that is the machine's host name (short and fully qualified),
// every address of its interfaces and localhost; always the names of `[http] hosts`.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace service {

class HostNames {
public:
    HostNames() = default;
    HostNames(const std::string& address, int port, const std::vector<std::string>& configured);

    // `host` as the Host header gives it (name or address, and the port unless it is 80).
    bool allows(const std::string& host);
    // An Origin header of one of our own pages: http:// and a host we allow.
    bool allowsOrigin(const std::string& origin);

private:
    void add(const std::string& name);
    void addInterfaceAddresses();
    void addCanonicalName();

    // The fully qualified name comes from the resolver, which may ask a name server that does
    // not answer: it is looked up on a thread of its own and taken once it is there.
    struct Lookup {
        std::mutex mutex;
        bool done = false;
        std::string name;
    };
    std::shared_ptr<Lookup> canonical_;

    int port_ = 0;
    bool wildcard_ = false;
    std::set<std::string> allowed_;  // lower case, with the port
    // Interfaces gain addresses after we start (DHCP): a Host we do not know has them read
    // again, no more often than this.
    std::chrono::steady_clock::time_point interfacesRead_{};
};

}  // namespace service
