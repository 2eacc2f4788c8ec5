#include "service/http/http_request.h"

#include "core/text.h"

namespace service {

namespace http = boost::beast::http;

std::optional<HttpRefusal> headerRefusal(const http::request_parser<http::string_body>& parser)
{
    const auto& header = parser.get();
    if (header.count(http::field::host) != 1)
        return HttpRefusal{400, "bad_request", "a request names its Host once"};
    // The library frames a body by Content-Length when the transfer coding is one it does not
    // know; a proxy in front of us might not (RFC 9112, 6.1 and 6.3).
    if (header.count(http::field::transfer_encoding) > 0
        && (!parser.chunked() || header.count(http::field::content_length) > 0 || header.count(http::field::transfer_encoding) > 1))
        return HttpRefusal{400, "bad_request", "a body is framed by Content-Length or chunked, not otherwise"};
    return std::nullopt;
}

HttpRequest requestOf(http::request<http::string_body>&& message)
{
    HttpRequest request;
    request.method = std::string(message.method_string());
    request.target = std::string(message.target());
    request.host = std::string(message[http::field::host]);
    request.origin = std::string(message[http::field::origin]);
    request.authorization = std::string(message[http::field::authorization]);
    request.contentType = std::string(message[http::field::content_type]);
    request.body = std::move(message.body());
    return request;
}

bool isJsonMediaType(std::string_view contentType)
{
    // media-type = type "/" subtype *( OWS ";" OWS parameter ), RFC 9110 8.3.1.
    constexpr std::string_view json = "application/json";
    if (contentType.size() < json.size() || !text::equalsIgnoringCase(contentType.substr(0, json.size()), json))
        return false;
    const auto rest = contentType.substr(json.size());
    const auto parameters = rest.find_first_not_of(" \t");
    return parameters == std::string_view::npos || rest[parameters] == ';';
}

}  // namespace service
