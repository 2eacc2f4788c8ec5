// The HTTP server under the API and the web panel: Boost.Beast on a network thread of its own,
// with the limits a service on a network needs (request size, deadlines for a request's header and
// for all of it, a cap on connections and on event streams within it, a bounded queue for each
// event-stream client). Requests are answered on the main thread, where the boards live; the two
// threads meet only in an inbox and in the network loop's own queue.
#pragma once

#include "core/failure.h"
#include "hid/thread_inbox.h"
#include "service/http/http_message.h"

#include <QObject>

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace service {

class HttpServer : public QObject {
    Q_OBJECT
public:
    struct Limits {
        std::size_t maxHeaderBytes = 8 * 1024;
        std::size_t maxBodyBytes = 4 * 1024;
        int headerSeconds = 10;       // a request's header, from connecting (or the answer before) to its end
        int requestSeconds = 15;      // a whole request, from waiting for it to its last byte
        // When every connection is taken, the one that has waited longest for a request makes
        // room: idle sockets cannot keep the API from its callers.
        int maxConnections = 256;
        int maxStreams = 64;          // of them event streams; the one more is answered 503
        std::size_t maxStreamBacklog = 1024 * 1024;  // bytes an event-stream client may fall behind
        int streamPingSeconds = 15;
    };

    // Called on the main thread; `reply` may be called later, also on the main thread.
    using Handler = std::function<void(const HttpRequest&, std::function<void(HttpResponse)> reply)>;

    HttpServer(Handler handler, Limits limits, QObject* parent = nullptr);
    ~HttpServer() override;

    // Binds and starts the network thread; a failure when the address cannot be used.
    board::Failure listen(const std::string& address, int port);
    // The port bound (useful when asked for port 0).
    int port() const { return port_; }
    // Sends `text` (one or more whole events) to every event-stream client, in order.
    void broadcast(std::string text);
    void stop();
    // Event-stream clients connected now.
    int streamClients() const { return streamClients_; }

    struct Network;  // the network thread's side

private:
    struct Pending {
        HttpRequest request;
        std::function<void(HttpResponse)> reply;
    };
    // The network thread.
    void post(Pending pending);
    // Ours.
    Q_INVOKABLE void drain();

    Handler handler_;
    Limits limits_;
    std::shared_ptr<Network> network_;
    std::thread thread_;
    int port_ = 0;
    std::atomic<int> streamClients_{0};
    hid::ThreadInbox<Pending> inbox_{this};
};

}  // namespace service
