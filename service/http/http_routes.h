// The API's routes as one table: which endpoint a method and a path name, with the board and
// channel taken from the path. A path that has a route answers every other method 405 with
// the methods it takes; only a path no route has is 404.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace service {

enum class Endpoint { Panel, Metrics, Events, Boards, Board, Outputs, Pulse, Reset, Timer, InputCount, Heartbeat };

struct Route {
    Endpoint endpoint = Endpoint::Panel;
    std::string file;     // the panel's file ("" for its page)
    std::string board;    // {id}
    std::string channel;  // {n}, as written: whether it is a channel is the endpoint's to say
};

struct RouteMatch {
    std::optional<Route> route;  // the path has a route and it takes the method
    std::string allowed;         // the path has routes, none for the method: their methods ("POST, DELETE")
    bool api = false;            // under /api/, where the token is asked for before anything is said
};

// The path's segments: the query and fragment left off, empty segments skipped.
std::vector<std::string> pathSegments(std::string_view target);

// GET routes take HEAD as well.
RouteMatch matchRoute(std::string_view method, std::string_view target);

}  // namespace service
