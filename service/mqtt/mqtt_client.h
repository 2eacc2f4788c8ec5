// A connection to one MQTT broker through the broker's own client library (libmosquitto). The
// library runs its network loop on a thread of its own, which also reconnects after an outage
// (1 s, growing to 30 s); what it receives reaches our thread through an inbox of our own and a
// bare wake-up, and publishing from our thread is safe while that loop runs.
#pragma once

#include "core/failure.h"
#include "hid/thread_inbox.h"

#include <QObject>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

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

    explicit MqttClient(Options options, QObject* parent = nullptr);
    ~MqttClient() override;

    // Starts connecting; a failure when the options cannot be used at all.
    board::Failure start();
    // Retained messages keep their value for late subscribers. Quality of service 1.
    void publish(const std::string& topic, const std::string& payload, bool retain);
    void subscribe(const std::string& pattern);
    // Messages published and not yet taken by the broker.
    int queued();
    // Says goodbye to the broker (no last will) and ends the network thread.
    void stop();

signals:
    void connected();
    void connectionLost(const QString& why);
    // Retained messages are marked: a command kept by the broker is not a command sent now.
    void message(const QString& topic, const QByteArray& payload, bool retained);
    // A message over mostPayloadBytes, of which only the topic and the length are kept.
    void tooLarge(const QString& topic, qint64 bytes);

private:
    struct Event {
        enum class Kind { Connected, Refused, Lost, Message } kind;
        int code = 0;
        std::string topic;
        std::string payload;
        bool retained = false;
        std::size_t tooLarge = 0;  // the length of a message dropped for its size
    };

    // The library's thread.
    static void onConnect(mosquitto*, void* self, int code);
    static void onDisconnect(mosquitto*, void* self, int code);
    static void onMessage(mosquitto*, void* self, const mosquitto_message* message);
    static void onPublish(mosquitto*, void* self, int id);
    void post(Event event);
    // Ours.
    Q_INVOKABLE void drain();

    Options options_;
    mosquitto* client_ = nullptr;
    bool running_ = false;
    hid::ThreadInbox<Event> inbox_{this};
    // Messages published and not yet acknowledged by the broker: stop() lets them go out first.
    std::mutex unacknowledgedMutex_;
    std::condition_variable acknowledged_;
    int unacknowledged_ = 0;
};

}  // namespace service
