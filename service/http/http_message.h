// A request as the API sees it, and its answer: what the server takes from the wire and gives
// back to it, with nothing of the HTTP library in between.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace service {

struct HttpRequest {
    std::string method;
    std::string target;
    std::string host;
    std::string origin;
    std::string authorization;
    std::string contentType;
    std::string body;
};

struct HttpResponse {
    int status = 200;
    std::string contentType = "application/json";
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    // An event stream: the body is its first events; broadcast() sends the rest.
    bool stream = false;
};

}  // namespace service
