/*
 * Turns a request's method and path into a route by walking one constant table. pathSegments()
 * cuts the path up, and matchRoute() tries the entries through fit() and takes(). The caller gets
 * a route, or the methods to name in a 405, or neither, which means 404. No state is kept between
 * calls.
 */
#include "service/http/http_routes.h"

#include <array>

namespace service {
namespace {

struct RouteEntry {
    Endpoint endpoint;
    std::vector<std::string_view> pattern;  // "{id}" and "{n}" stand for any one segment
    std::vector<std::string_view> methods;
};

const std::array<RouteEntry, 14>& routeTable()
{
    // Built on first use and not changed after that; its views point at string literals, which
    // outlive it.
    static const std::array<RouteEntry, 14> table{{
        {Endpoint::Panel, {}, {"GET"}},
        {Endpoint::Panel, {"app.js"}, {"GET"}},
        {Endpoint::Panel, {"style.css"}, {"GET"}},
        {Endpoint::Panel, {"icon.svg"}, {"GET"}},
        {Endpoint::Metrics, {"metrics"}, {"GET"}},
        {Endpoint::Events, {"api", "v1", "events"}, {"GET"}},
        {Endpoint::Boards, {"api", "v1", "boards"}, {"GET"}},
        {Endpoint::Heartbeat, {"api", "v1", "heartbeat"}, {"POST"}},
        {Endpoint::Board, {"api", "v1", "boards", "{id}"}, {"GET"}},
        {Endpoint::Outputs, {"api", "v1", "boards", "{id}", "outputs"}, {"POST"}},
        {Endpoint::Pulse, {"api", "v1", "boards", "{id}", "outputs", "{n}", "pulse"}, {"POST"}},
        {Endpoint::Reset, {"api", "v1", "boards", "{id}", "reset"}, {"POST"}},
        {Endpoint::Timer, {"api", "v1", "boards", "{id}", "timer"}, {"POST", "DELETE"}},
        {Endpoint::InputCount, {"api", "v1", "boards", "{id}", "inputs", "{n}", "count"}, {"DELETE"}},
    }};
    return table;
}

// The route the segments have when they fit the pattern.
std::optional<Route> fit(const RouteEntry& entry, const std::vector<std::string>& segments)
{
    if (segments.size() != entry.pattern.size())
        return std::nullopt;
    Route route;
    route.endpoint = entry.endpoint;
    for (std::size_t i = 0; i < segments.size(); ++i) {
        // Placeholders take the segment as written, with no check and no decoding, so that is left
        // to the endpoint. Literals must match exactly, letter case included.
        if (entry.pattern[i] == "{id}")
            route.board = segments[i];
        else if (entry.pattern[i] == "{n}")
            route.channel = segments[i];
        else if (entry.pattern[i] != segments[i])
            return std::nullopt;
    }
    // The segment has equalled a literal by now, so the file can only be "" or one of the three
    // names in the table, not a path of the client's choosing.
    if (entry.endpoint == Endpoint::Panel)
        route.file = segments.empty() ? "" : segments[0];
    return route;
}

bool takes(const RouteEntry& entry, std::string_view method)
{
    for (const auto& allowed : entry.methods) {
        if (method == allowed || (method == "HEAD" && allowed == "GET"))
            return true;
    }
    return false;
}

void addAllowed(std::string& allowed, const RouteEntry& entry)
{
    for (const auto& method : entry.methods) {
        // A GET entry yields "GET, HEAD"; the timer's entry yields "POST, DELETE".
        allowed += (allowed.empty() ? "" : ", ") + std::string(method);
        if (method == "GET")
            allowed += ", HEAD";
    }
}

}  // namespace

std::vector<std::string> pathSegments(std::string_view target)
{
    // With no ? or # the search gives npos and the whole target is kept. "/api//v1/?x=1" becomes
    // the segments api and v1.
    const std::string_view path = target.substr(0, target.find_first_of("?#"));
    std::vector<std::string> segments;
    std::size_t start = 0;
    while (start < path.size()) {
        const auto slash = path.find('/', start);
        const auto end = slash == std::string_view::npos ? path.size() : slash;
        if (end > start)
            segments.emplace_back(path.substr(start, end - start));
        start = end + 1;
    }
    return segments;
}

RouteMatch matchRoute(std::string_view method, std::string_view target)
{
    const auto segments = pathSegments(target);
    RouteMatch match;
    // Set before the table is tried, so a path under api that has no route still carries it.
    match.api = !segments.empty() && segments[0] == "api";
    for (const auto& entry : routeTable()) {
        auto route = fit(entry, segments);
        if (!route)
            continue;
        if (takes(entry, method)) {
            match.route = std::move(route);
            match.allowed.clear();
            return match;
        }
        // The walk goes on, since a later entry may fit the same path and take the method; the
        // list is then cleared.
        addAllowed(match.allowed, entry);
    }
    return match;
}

}  // namespace service
