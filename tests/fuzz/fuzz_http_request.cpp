// Any bytes as what an HTTP client sends: the HTTP library's parser with the server's limits,
// the refusals before any route, then the route table, the media type and the escaping of what
// an answer or a log line echoes, as the server and the API take a request.
#include "core/json_text.h"
#include "core/text.h"
#include "service/http/http_request.h"
#include "service/http/http_routes.h"
#include "service/hub/log.h"

#include <cstdint>
#include <cstdlib>

namespace {

namespace http = boost::beast::http;

void require(bool condition)
{
    if (!condition)
        std::abort();
}

void route(const service::HttpRequest& request)
{
    const auto match = service::matchRoute(request.method, request.target);
    const auto segments = service::pathSegments(request.target);
    if (match.route) {
        require(match.allowed.empty());
        const auto& route = *match.route;
        for (const auto* part : {&route.board, &route.channel, &route.file})
            require(part->find('/') == std::string::npos);
        const bool onBoard = route.endpoint != service::Endpoint::Panel && route.endpoint != service::Endpoint::Metrics
                             && route.endpoint != service::Endpoint::Events && route.endpoint != service::Endpoint::Boards;
        require(onBoard == !route.board.empty());
        require((route.endpoint == service::Endpoint::Pulse || route.endpoint == service::Endpoint::InputCount)
                == !route.channel.empty());
        require(match.api == (route.endpoint != service::Endpoint::Panel && route.endpoint != service::Endpoint::Metrics));
        // What reaches a handler is a method the route takes; GET routes take HEAD too.
        require(request.method == "GET" || request.method == "HEAD" || request.method == "POST" || request.method == "DELETE");
    } else if (!match.allowed.empty()) {
        require(match.allowed == "GET, HEAD" || match.allowed == "POST" || match.allowed == "POST, DELETE"
                || match.allowed == "DELETE");
    }
    require(match.api == (!segments.empty() && segments[0] == "api"));
    if (service::isJsonMediaType(request.contentType))
        require(text::equalsIgnoringCase(request.contentType.substr(0, 16), "application/json"));
    // What answers and logs echo of it.
    require(text::isUtf8(json::quote(request.target)));
    const std::string logged = service::log::quote(request.target);
    require(text::isUtf8(logged));
    for (const char c : logged)
        require(static_cast<unsigned char>(c) >= 0x20 && c != 0x7F);
    require(logged.size() <= 4 * service::log::kMostQuoted + 64);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    http::request_parser<http::string_body> parser;
    parser.header_limit(8 * 1024);
    parser.body_limit(4 * 1024);
    boost::asio::const_buffer input(data, size);
    boost::beast::error_code error;
    while (!error && input.size() > 0 && !parser.is_done()) {
        const auto used = parser.put(input, error);
        input += used;
        if (error == http::error::need_more)
            break;
        if (parser.is_header_done() && service::headerRefusal(parser))
            return 0;  // answered 400 before the body is read
    }
    if (!parser.is_done() && parser.is_header_done() && !error)
        parser.put_eof(error);
    if (error || !parser.is_done())
        return 0;
    route(service::requestOf(parser.release()));
    return 0;
}
