/*
 * Accepts connections on one network thread, reads requests under size and time limits, and passes
 * them to a handler on the main thread. A request goes from Session through post() and the inbox
 * to drain(), and its answer returns as a task posted to the network loop. Sessions, the acceptor
 * and the stream count are touched only by that loop once it runs, so they need no lock. A
 * connection then reads its next request, closes, or turns into an event stream fed by
 * broadcast(). listen() comes first, and stop() joins the thread before the shared state goes.
 */
#include "service/http/http_server.h"

#include "core/quiet_thread.h"
#include "service/http/http_request.h"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <array>
#include <chrono>
#include <list>
#include <optional>

namespace service {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

// Needed only for event streams, whose status line is written by hand.
std::string reasonText(int status)
{
    return std::string(http::obsolete_reason(static_cast<http::status>(status)));
}

}  // namespace

// Handlers in the network loop point at it plainly: it owns the loop, so they cannot outlive it,
// and nothing they hold keeps it alive.
struct HttpServer::Network {
    class Session;

    Network(HttpServer& server, Limits settings) : owner(&server), limits(settings), acceptor(context) {}

    void accept();
    void makeRoom();
    void closed(Session* session);

    HttpServer* owner;  // cleared (on the network thread) before the server goes
    std::weak_ptr<Network> self;  // for answers from the main thread, which may come after it went
    Limits limits;
    // Declared before the acceptor and the sessions, so that it is built before them and destroyed
    // after them: their sockets and timers refer to it.
    asio::io_context context;
    tcp::acceptor acceptor;
    // Holds a reference to each open connection; pending handlers hold their own, so a session may
    // outlive its place here for a moment.
    std::list<std::shared_ptr<Session>> sessions;
    // The network thread's own count, used for the limit; the server's atomic copy is for readers
    // on the main thread.
    int streams = 0;
};

// One connection, run entirely on the network thread. It cycles through readRequest(), onHeader(),
// onRequest() and respond(), with one request in hand at a time, until it closes or startStream()
// takes it out of the cycle for good. Each pending operation captures a shared_ptr to the session,
// which keeps its buffers alive until the handler has run.
class HttpServer::Network::Session : public std::enable_shared_from_this<Session> {
public:
    Session(Network* network, tcp::socket socket) : network_(network), stream_(std::move(socket)), ping_(network_->context)
    {
    }

    void start() { readRequest(); }

    // May be called repeatedly: cancelled operations come back with an error and call it again.
    // The caller must hold a shared_ptr, because closed() drops the list's reference.
    void close()
    {
        if (closed_)
            return;
        // Set before anything else, so that the stream counts go down once and late handlers find
        // the session closed.
        closed_ = true;
        if (streaming_) {
            --network_->streams;
            if (network_->owner)
                --network_->owner->streamClients_;
        }
        beast::error_code ignored;
        ping_.cancel();
        stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
        stream_.close();
        network_->closed(this);
    }

    // An event-stream client: queue `text`; a client that falls too far behind is let go, so
    // that it cannot grow the service's memory.
    void event(const std::string& text)
    {
        if (!streaming_ || closed_)
            return;
        // Counts the bytes being written as well as those waiting. With a limit of 1,048,576, a
        // backlog of 1,048,000 and an event of 600 bytes give 1,048,600, and the client is let go;
        // exactly the limit is still allowed.
        backlog_ += text.size();
        if (backlog_ > network_->limits.maxStreamBacklog) {
            close();
            return;
        }
        // If this is the only entry, no write is running and one must be started. Otherwise the
        // running write's handler picks it up; two writes at once could mix their bytes.
        outgoing_.push_back(text);
        if (outgoing_.size() == 1)
            writeNext();
    }

    // The main thread's answer.
    void respond(HttpResponse response)
    {
        if (closed_)
            return;
        // The check and the increment in startStream() run on the same thread, so two requests
        // cannot take the last place. With a limit of 64, a client is admitted while at most 63
        // are streaming.
        if (response.stream && network_->streams < network_->limits.maxStreams) {
            startStream(std::move(response));
            return;
        }
        if (response.stream) {
            // The rest of the connections stay for requests.
            response = HttpResponse{};
            response.status = 503;
            response.body = R"({"error": {"code": "unavailable", "message": "too many event streams: try again later"}})";
            response.headers.emplace_back("Retry-After", "10");
        }
        // Shared because the asynchronous write only refers to the message; the completion handler
        // keeps it alive until then.
        auto message = std::make_shared<http::response<http::string_body>>(static_cast<http::status>(response.status), 11);
        message->set(http::field::server, "vantrel16d");
        message->set(http::field::content_type, response.contentType);
        message->set(http::field::cache_control, "no-store");
        message->set("X-Content-Type-Options", "nosniff");
        // set() replaces a field of the same name, so the handler's headers win over the defaults
        // above.
        for (const auto& [name, value] : response.headers)
            message->set(name, value);
        message->body() = std::move(response.body);
        message->keep_alive(keepAlive_);
        // Works out Content-Length from the body, so the body must be in place first.
        message->prepare_payload();
        auto self = shared_from_this();
        // Puts a deadline back after onRequest() switched it off, so that a client that does not
        // read its answer cannot hold the connection.
        stream_.expires_after(std::chrono::seconds(network_->limits.requestSeconds));
        const auto written = [self, message](beast::error_code error, std::size_t) {
            if (error || !message->keep_alive()) {
                self->close();
                return;
            }
            self->readRequest();
        };
        if (!head_) {
            http::async_write(stream_, *message, written);
            return;
        }
        // HEAD: the header a GET would get, Content-Length included, and not the body, which the
        // client would take for the start of the next answer.
        auto serializer = std::make_shared<http::response_serializer<http::string_body>>(*message);
        // The serializer refers to the message, so both are captured until the header is out.
        http::async_write_header(stream_, *serializer,
                                 [written, serializer](beast::error_code error, std::size_t n) { written(error, n); });
    }

    // Whether it waits for a request (and could make room for another connection).
    bool waiting() const { return waiting_ && !closed_; }
    std::chrono::steady_clock::time_point waitingSince() const { return waitingSince_; }

private:
    void readRequest()
    {
        // A parser serves one message only, hence a new one each time. buffer_ is kept, as it may
        // already hold the start of the next request.
        parser_.emplace();
        parser_->header_limit(static_cast<std::uint32_t>(network_->limits.maxHeaderBytes));
        parser_->body_limit(network_->limits.maxBodyBytes);
        waiting_ = true;
        waitingSince_ = std::chrono::steady_clock::now();
        // The header soon, the whole request a little later: a client that sends a byte a
        // second is cut off.
        const int headerSeconds = std::min(network_->limits.headerSeconds, network_->limits.requestSeconds);
        // Both deadlines count from waitingSince_: with 10 and 15 seconds, the header is due by
        // second 10 and the body by second 15, not 25.
        stream_.expires_after(std::chrono::seconds(headerSeconds));
        auto self = shared_from_this();
        http::async_read_header(stream_, buffer_, *parser_, [self](beast::error_code error, std::size_t) { self->onHeader(error); });
    }

    void onHeader(beast::error_code error)
    {
        // From here until the next readRequest(), makeRoom() passes this connection over.
        waiting_ = false;
        if (error)
            return onRequest(error);
        if (const auto refusal = headerRefusal(*parser_))
            return refuse(refusal->status, refusal->code, refusal->message);
        // A request without a body is complete with its header, so there is nothing more to read.
        if (parser_->is_done())
            return onRequest({});
        stream_.expires_at(waitingSince_ + std::chrono::seconds(network_->limits.requestSeconds));
        auto self = shared_from_this();
        http::async_read(stream_, buffer_, *parser_, [self](beast::error_code readError, std::size_t) { self->onRequest(readError); });
    }

    // Both reads end here, with their errors, so a limit exceeded in either is answered in one
    // place.
    void onRequest(beast::error_code error)
    {
        if (error == http::error::body_limit) {
            refuse(413, "too_large", "request bodies are limited to 4 KiB");
            return;
        }
        if (error == http::error::header_limit) {
            refuse(431, "too_large", "request headers are limited to 8 KiB");
            return;
        }
        if (error) {
            // After these errors the client has left, ran out of time or was closed by us, so no
            // answer is sent. Anything else is taken for malformed input and gets a 400.
            if (error != http::error::end_of_stream && error != beast::error::timeout && error != asio::error::eof
                && error != asio::error::operation_aborted && error != asio::error::connection_reset)
                refuse(400, "bad_request", "not an HTTP request this server understands");
            else
                close();
            return;
        }
        auto& message = parser_->get();
        // Taken before requestOf() moves the message away; respond() needs both later.
        keepAlive_ = message.keep_alive();
        head_ = message.method() == http::verb::head;
        HttpRequest request = requestOf(std::move(message));
        // Nothing more is read until the answer is out; the main thread may take its time.
        stream_.expires_never();
        HttpServer* owner = network_->owner;
        if (!owner) {
            close();
            return;
        }
        // Weak references, so a reply kept by the main thread holds neither the session nor the
        // loop alive. A late reply does nothing. The handler must reply in the end, as no deadline
        // runs meanwhile.
        std::weak_ptr<Session> weak = shared_from_this();
        std::weak_ptr<Network> network = network_->self;
        owner->post({std::move(request), [weak, network](HttpResponse response) {
                         // The main thread: hand the answer to the network thread.
                         const auto alive = network.lock();
                         if (!alive)
                             return;
                         asio::post(alive->context, [weak, response = std::move(response)]() mutable {
                             if (const auto session = weak.lock())
                                 session->respond(std::move(response));
                         });
                     }});
    }

    // Answers from the network thread without asking the handler. The connection closes
    // afterwards, since unread bytes of the refused request could pass for the next one. The code
    // and message go into the JSON unescaped, so they must hold no quotes or backslashes.
    void refuse(int status, const char* code, const char* message)
    {
        keepAlive_ = false;
        head_ = false;
        HttpResponse response;
        response.status = status;
        response.body = std::string("{\"error\": {\"code\": \"") + code + "\", \"message\": \"" + message + "\"}}";
        respond(std::move(response));
    }

    void startStream(HttpResponse response)
    {
        streaming_ = true;
        ++network_->streams;
        if (network_->owner)
            ++network_->owner->streamClients_;
        stream_.expires_never();
        // Written by hand because a stream has no known length: without Content-Length, the body
        // lasts until the connection closes.
        std::string head = "HTTP/1.1 " + std::to_string(response.status) + " " + reasonText(response.status) + "\r\n";
        head += "Server: vantrel16d\r\nContent-Type: text/event-stream; charset=utf-8\r\nCache-Control: no-store\r\n"
                "X-Content-Type-Options: nosniff\r\nConnection: close\r\n";
        for (const auto& [name, value] : response.headers)
            head += name + ": " + value + "\r\n";
        head += "\r\n";
        // The header and the first events form one entry, so no broadcast event can come before
        // them.
        outgoing_.push_back(std::move(head) + response.body);
        backlog_ = outgoing_.back().size();
        writeNext();
        watchForClose();
        schedulePing();
    }

    void writeNext()
    {
        auto self = shared_from_this();
        // Uses the bare socket, so the stream's deadlines do not apply; the backlog limit bounds a
        // slow client instead. The entry stays at the front until it is written, since the buffer
        // points into it.
        asio::async_write(stream_.socket(), asio::buffer(outgoing_.front()), [self](beast::error_code error, std::size_t) {
            if (error) {
                self->close();
                return;
            }
            self->backlog_ -= self->outgoing_.front().size();
            self->outgoing_.pop_front();
            if (!self->outgoing_.empty())
                self->writeNext();
        });
    }

    // A stream client sends nothing more; anything it does send, or its leaving, ends the stream.
    void watchForClose()
    {
        auto self = shared_from_this();
        stream_.socket().async_read_some(asio::buffer(discard_), [self](beast::error_code error, std::size_t) {
            // Bytes received are dropped and the next read begins; an error, which includes the
            // client closing, ends the session.
            if (error)
                self->close();
            else
                self->watchForClose();
        });
    }

    // A comment now and then finds clients that left without a word.
    void schedulePing()
    {
        ping_.expires_after(std::chrono::seconds(network_->limits.streamPingSeconds));
        auto self = shared_from_this();
        ping_.async_wait([self](beast::error_code error) {
            // Cancelling does not stop a handler that is already queued, so closed_ is checked
            // besides the error.
            if (error || self->closed_)
                return;
            // A line that starts with a colon is a comment in an event stream, and clients ignore
            // it.
            self->event(": ping\n\n");
            self->schedulePing();
        });
    }

    Network* network_;
    beast::tcp_stream stream_;
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::string_body>> parser_;
    asio::steady_timer ping_;
    // A deque, because adding at the back leaves the front entry, which a write may be reading,
    // where it is.
    std::deque<std::string> outgoing_;
    std::size_t backlog_ = 0;
    std::array<char, 512> discard_{};
    bool keepAlive_ = true;
    bool head_ = false;
    bool waiting_ = false;
    std::chrono::steady_clock::time_point waitingSince_{};
    bool streaming_ = false;
    bool closed_ = false;

    friend struct HttpServer::Network;
public:
    bool streaming() const { return streaming_; }
};

void HttpServer::Network::accept()
{
    acceptor.async_accept([network = this](beast::error_code error, tcp::socket socket) {
        // The accept loop ends only when the acceptor is closed; after any other error it waits
        // for the next client.
        if (error == asio::error::operation_aborted || !network->acceptor.is_open())
            return;
        if (!error) {
            // makeRoom() takes a closed session off the list at once, so the second check sees the
            // free place: 256 becomes 255 and the newcomer gets in.
            if (static_cast<int>(network->sessions.size()) >= network->limits.maxConnections)
                network->makeRoom();
            if (static_cast<int>(network->sessions.size()) >= network->limits.maxConnections) {
                beast::error_code ignored;
                socket.close(ignored);  // every connection is busy: the client is turned away, the others go on
            } else {
                auto session = std::make_shared<Session>(network, std::move(socket));
                network->sessions.push_back(session);
                session->start();
            }
        }
        network->accept();
    });
}

void HttpServer::Network::makeRoom()
{
    // The connection that has waited longest for a request: an idle socket, most likely, whose
    // owner opens the next as soon as one closes. One that is sending a request, waiting for
    // its answer or streaming events stays.
    std::shared_ptr<Session> oldest;
    for (const auto& session : sessions) {
        if (session->waiting() && (!oldest || session->waitingSince() < oldest->waitingSince()))
            oldest = session;
    }
    // Closed after the loop, because closing changes the list being walked; the local reference
    // keeps the session alive meanwhile.
    if (oldest)
        oldest->close();
}

void HttpServer::Network::closed(Session* session)
{
    sessions.remove_if([session](const auto& s) { return s.get() == session; });
}

HttpServer::HttpServer(Handler handler, Limits limits, QObject* parent)
    : QObject(parent), handler_(std::move(handler)), limits_(limits)
{
}

// The thread must be joined before the members go: destroying a joinable std::thread ends the
// program.
HttpServer::~HttpServer()
{
    stop();
}

// Each step runs only if the one before it succeeded, and the first error is reported. Not to be
// called while the server runs, since assigning to a joinable std::thread ends the program.
board::Failure HttpServer::listen(const std::string& address, int port)
{
    network_ = std::make_shared<Network>(*this, limits_);
    network_->self = network_;
    beast::error_code code;
    const auto ip = asio::ip::make_address(address, code);
    if (code)
        return board::unusable("cannot listen on " + address + ": not an IP address");
    // The cast keeps 16 bits, so the caller must pass a port from 0 to 65535.
    const tcp::endpoint endpoint(ip, static_cast<unsigned short>(port));
    auto& acceptor = network_->acceptor;
    acceptor.open(endpoint.protocol(), code);
    // Has to come before bind() to have any effect on it.
    if (!code)
        acceptor.set_option(asio::socket_base::reuse_address(true), code);
    if (!code)
        acceptor.bind(endpoint, code);
    if (!code)
        acceptor.listen(asio::socket_base::max_listen_connections, code);
    if (code)
        return board::unusable("cannot listen on " + address + ":" + std::to_string(port) + ": " + code.message());
    port_ = acceptor.local_endpoint().port();
    // Queued before the thread starts, because run() returns at once when the loop has no work.
    network_->accept();
    thread_ = std::thread([network = network_.get()] {
        threads::keepSignalsAway();
        network->context.run();
    });
    return {};
}

void HttpServer::broadcast(std::string text)
{
    if (!network_)
        return;
    // The plain pointer is good because stop() joins the thread before it releases the network.
    // Tasks run in the order posted, so clients get events in the order of the calls.
    asio::post(network_->context, [network = network_.get(), text = std::move(text)] {
        // Copied: a session that falls behind closes, and so leaves the list, while we go.
        const auto sessions = network->sessions;
        for (const auto& session : sessions)
            session->event(text);
    });
}

void HttpServer::stop()
{
    // Makes a second call harmless, such as the destructor's after an explicit stop.
    if (!network_)
        return;
    // Done on the network thread, as sessions may not be touched from here. Clearing the owner
    // first keeps any handler from posting further requests to this object.
    asio::post(network_->context, [network = network_.get()] {
        network->owner = nullptr;
        beast::error_code ignored;
        network->acceptor.close(ignored);
        const auto sessions = network->sessions;
        for (const auto& session : sessions)
            session->close();
        // Makes run() return without waiting for the handlers just cancelled.
        network->context.stop();
    });
    // Not joinable when listen() failed, as no thread was started.
    if (thread_.joinable())
        thread_.join();
    network_.reset();
    // Requests still waiting have no connection left to answer.
    inbox_.clear();
}

// Called on the network thread; the inbox is what carries the request over to drain() on the main
// thread.
void HttpServer::post(Pending pending)
{
    inbox_.post(std::move(pending));
}

void HttpServer::drain()
{
    Pending pending;
    // Empties the inbox in one go. The request is passed by reference and overwritten by the next
    // take(), so a handler that replies later must copy what it needs.
    while (inbox_.take(pending))
        handler_(pending.request, std::move(pending.reply));
}

}  // namespace service
