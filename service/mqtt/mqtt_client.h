// A connection to one MQTT broker through the broker's own client library (libmosquitto), driven
// from our event loop: its socket on notifiers, its keep-alive on a timer, and reconnecting
// after an outage on a timer of our own (1 s, doubling up to 30 s). No thread of the library's
// runs, and a host name is looked up on a thread of our own, so nothing can hold up the loop or
// a stop: a connection attempt that gets no answer is given up after a while and tried again.
#pragma once

#include "core/failure.h"
#include "service/mqtt/host_lookup.h"

#include <QObject>
#include <QTimer>

#include <chrono>
#include <cstdint>
#include <functional>
#include <deque>
#include <set>
#include <string>

class QSocketNotifier;
struct mosquitto;
struct mosquitto_message;

namespace service {

class MqttClient : public QObject {
    Q_OBJECT
public:
    struct Options {
        std::string host;
        int port = 1883;
        bool tls = false;
        std::string caFile;
        std::string certFile;
        std::string keyFile;
        std::string username;
        std::string password;  // never logged
        std::string clientId;
        std::string willTopic;
        std::string willPayload;
        // Longer messages are dropped on arrival, before anything copies them: tooLarge() says so.
        std::size_t mostPayloadBytes = SIZE_MAX;
    };
    // How long a connection attempt may go without the broker's answer.
    static constexpr std::chrono::seconds kConnectPatience{10};
    static constexpr std::chrono::seconds kFirstRetry{1};
    static constexpr std::chrono::seconds kLongestRetry{30};

    explicit MqttClient(Options options, QObject* parent = nullptr);
    ~MqttClient() override;

    // Starts connecting; a failure when the options cannot be used at all.
    board::Failure start();
    // Retained messages keep their value for late subscribers. Quality of service 1. While the
    // broker is away nothing is published: everything goes out again on connecting.
    void publish(const std::string& topic, const std::string& payload, bool retain);
    void subscribe(const std::string& pattern);
    // Lets what was published reach the broker (within `patience`), says goodbye (no last
    // will), and calls `done`. Reconnecting ends at once.
    void stop(std::chrono::milliseconds patience, std::function<void()> done);

    bool isConnected() const { return connected_; }
    // Publications the library still holds for the broker (sent and not acknowledged, or waiting
    // for their turn).
    std::size_t unacknowledged() const { return unacknowledged_.size(); }

signals:
    void connected();
    // The next attempt follows in `retrySeconds` (none is made once stop() was called, and
    // then this is not emitted).
    void connectionLost(const QString& why, int retrySeconds);
    // Retained messages are marked: a command kept by the broker is not a command sent now.
    void message(const QString& topic, const QByteArray& payload, bool retained);
    // A message over mostPayloadBytes, of which only the topic and the length are kept.
    void tooLarge(const QString& topic, qint64 bytes);

private:
    // What the library's callbacks report. They run inside our calls into the library, so they
    // only take note; we act once the call has returned (see afterLibraryCall()).
    struct Event {
        enum class Kind { Connected, Refused, Disconnected, Message } kind;
        int code = 0;
        std::string topic;
        std::string payload;
        bool retained = false;
        int error = 0;  // errno, where the code says to look there
        std::size_t tooLarge = 0;  // the length of a message dropped for its size
    };

    static void onConnect(mosquitto*, void* self, int code);
    static void onDisconnect(mosquitto*, void* self, int code);
    static void onMessage(mosquitto*, void* self, const mosquitto_message* message);
    static void onPublish(mosquitto*, void* self, int id);

    void attempt();
    void connectTo(const std::string& address);
    void giveUpAttempt();
    void lost(const QString& why);
    void watchSocket();
    void forgetSocket();
    void afterLibraryCall();
    void finishStop();

    Options options_;
    mosquitto* client_ = nullptr;
    bool started_ = false;
    bool connected_ = false;
    bool stopping_ = false;
    std::chrono::seconds nextDelay_ = kFirstRetry;
    QString refusal_;  // why the broker turned the last attempt down, if it did
    QSocketNotifier* readable_ = nullptr;
    QSocketNotifier* writable_ = nullptr;
    int watched_ = -1;
    QTimer housekeeping_;  // keep-alive, and a broker that stopped answering
    QTimer retry_;
    QTimer connectPatience_;
    QTimer stopPatience_;
    HostLookup lookup_;
    int addressTurn_ = 0;  // which of the host's addresses this attempt takes
    std::function<void()> stopped_;
    std::deque<Event> events_;
    // Message ids of our publications that the library still holds.
    std::set<int> unacknowledged_;
};

}  // namespace service
