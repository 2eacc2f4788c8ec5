// A plain HTTP/1.1 client for the tests: it sends exactly the bytes it is given (a foreign Host,
// a 100 KB request line, a byte a second) and reads the answer on a thread of its own while
// the service's event loop runs on this one.
#pragma once

#include "tests/support/loopback.h"

#include <QTest>

#include <poll.h>

#include <future>
#include <map>
#include <string>

namespace testing {

struct HttpReply {
    int status = 0;  // 0: the connection closed without an answer
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;
};

// A connection whose reads give up after 30 s, so that a test cannot hang on a silent server.
inline int connectWithPatience(int port)
{
    const int fd = connectTo(port);
    timeval patience{30, 0};
    if (fd >= 0)
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
    return fd;
}

inline bool sendAll(int fd, const std::string& bytes)
{
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const auto n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

// Reads one response from `fd` (by Content-Length, or to the end of the connection).
inline HttpReply readReply(int fd)
{
    std::string data;
    char chunk[4096];
    HttpReply reply;
    std::size_t headerEnd = std::string::npos;
    std::size_t length = std::string::npos;
    for (;;) {
        if (headerEnd != std::string::npos && length != std::string::npos && data.size() >= headerEnd + 4 + length)
            break;
        const auto n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0)
            break;
        data.append(chunk, static_cast<std::size_t>(n));
        if (headerEnd == std::string::npos && (headerEnd = data.find("\r\n\r\n")) != std::string::npos) {
            std::size_t line = data.find("\r\n");
            if (data.rfind("HTTP/1.1 ", 0) == 0)
                reply.status = std::stoi(data.substr(9, 3));
            while (line < headerEnd) {
                const auto next = data.find("\r\n", line + 2);
                const std::string header = data.substr(line + 2, next - line - 2);
                const auto colon = header.find(':');
                if (colon != std::string::npos) {
                    std::string name = header.substr(0, colon);
                    for (char& c : name)
                        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                    reply.headers[name] = header.substr(header.find_first_not_of(' ', colon + 1));
                }
                line = next;
            }
            if (reply.headers.count("content-length"))
                length = std::stoul(reply.headers["content-length"]);
        }
    }
    if (headerEnd != std::string::npos)
        reply.body = data.substr(headerEnd + 4, length);
    return reply;
}

// Runs `work` on a thread of its own while this thread's event loop turns.
template <typename Work>
auto whileServing(Work work)
{
    auto result = std::async(std::launch::async, std::move(work));
    [[maybe_unused]] const bool done = QTest::qWaitFor(
        [&] { return result.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 60000);
    return result.get();
}

inline HttpReply ask(int port, const std::string& request)
{
    return whileServing([port, request] {
        const int fd = connectWithPatience(port);
        if (fd < 0 || !sendAll(fd, request))
            return HttpReply{};
        auto reply = readReply(fd);
        ::close(fd);
        return reply;
    });
}

// A request as a browser on the same host would send it.
inline std::string request(const std::string& method, const std::string& path, int port, const std::string& body = {},
                           const std::string& extraHeaders = {})
{
    std::string text = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n" + extraHeaders;
    if (!body.empty() || method == "POST")
        text += "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
    return text + "Connection: close\r\n\r\n" + body;
}

}  // namespace testing
