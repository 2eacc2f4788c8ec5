// What the server takes from a request the HTTP library has parsed: the refusals that come
// before any route (a Host missing or given twice, a body framed two ways), the request as the
// API sees it, and the media type of a body.
#pragma once

#include "service/http/http_message.h"

#include <boost/beast/http.hpp>

#include <optional>
#include <string_view>

namespace service {

struct HttpRefusal {
    int status;
    const char* code;
    const char* message;
};

// Checked as soon as the header is in, before any of the body is read: a request that two
// servers on the way could frame or address differently is answered 400 by every one of them.
std::optional<HttpRefusal> headerRefusal(const boost::beast::http::request_parser<boost::beast::http::string_body>& parser);

HttpRequest requestOf(boost::beast::http::request<boost::beast::http::string_body>&& message);

// Whether a Content-Type names JSON: `application/json` in any letter case, parameters allowed.
bool isJsonMediaType(std::string_view contentType);

}  // namespace service
