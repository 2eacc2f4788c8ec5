// The Modbus TCP server under the adapter: libmodbus receives each frame and builds each
// answer, on a thread per connection, so that a slow or silent client holds up nobody but
// itself. Requests are answered on the main thread, where the boards live; the threads meet
// the main thread only in an inbox and in each connection's wait for its answer.
#pragma once

#include "core/failure.h"
#include "hid/thread_inbox.h"
#include "service/hub/subnet.h"
#include "service/modbus/register_map.h"

#include <QObject>

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace service::modbus {

class ModbusServer : public QObject {
    Q_OBJECT
public:
    struct Limits {
        int maxConnections = 32;
        int idleSeconds = 60;     // a connection that sends no request for this long is closed
        int byteTimeoutMs = 500;  // a frame cut short is given up this long after its last byte
    };

    // `exception` 0: libmodbus answers the request from `tables`; else with that exception.
    struct Answer {
        int exception = 0;
        Tables tables;
    };

    // Called on the main thread; `reply` may be called later, also on the main thread.
    using Handler = std::function<void(const Request&, std::function<void(Answer)> reply)>;

    ModbusServer(Handler handler, Limits limits, QObject* parent = nullptr);
    ~ModbusServer() override;

    // Binds and starts accepting; clients outside `allow` (when it is not empty) are turned away.
    board::Failure listen(const std::string& address, int port, std::vector<Subnet> allow);
    int port() const { return port_; }
    // Connections open now.
    int connections() const;
    void stop();

    struct Network;  // the threads' side

private:
    struct Pending {
        Request request;
        std::function<void(Answer)> reply;
    };
    // The connections' threads.
    void post(Pending pending);
    // Ours.
    Q_INVOKABLE void drain();

    Handler handler_;
    Limits limits_;
    std::shared_ptr<Network> network_;
    int port_ = 0;
    hid::ThreadInbox<Pending> inbox_{this};
};

}  // namespace service::modbus
