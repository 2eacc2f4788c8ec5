#include "service/mqtt/mqtt_client.h"

#include <mosquitto.h>

#include <algorithm>
#include <chrono>

namespace service {
namespace {

constexpr int kKeepAliveSeconds = 30;
constexpr int kQos = 1;

struct Library {
    Library() { mosquitto_lib_init(); }
    ~Library() { mosquitto_lib_cleanup(); }
};

void useLibrary()
{
    static Library library;
}

}  // namespace

MqttClient::MqttClient(Options options, QObject* parent) : QObject(parent), options_(std::move(options))
{
    useLibrary();
}

MqttClient::~MqttClient()
{
    stop();
    if (client_)
        mosquitto_destroy(client_);
}

board::Failure MqttClient::start()
{
    client_ = mosquitto_new(options_.clientId.c_str(), true, this);  // a clean session: old commands stay old
    if (!client_)
        return board::unusable("cannot make an MQTT client");
    mosquitto_int_option(client_, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
    mosquitto_connect_callback_set(client_, &MqttClient::onConnect);
    mosquitto_disconnect_callback_set(client_, &MqttClient::onDisconnect);
    mosquitto_message_callback_set(client_, &MqttClient::onMessage);
    mosquitto_publish_callback_set(client_, &MqttClient::onPublish);
    mosquitto_reconnect_delay_set(client_, 1, 30, true);
    if (!options_.willTopic.empty()
        && mosquitto_will_set(client_, options_.willTopic.c_str(), static_cast<int>(options_.willPayload.size()),
                              options_.willPayload.data(), kQos, true) != MOSQ_ERR_SUCCESS)
        return board::unusable("cannot set the last will");
    if (!options_.username.empty()
        && mosquitto_username_pw_set(client_, options_.username.c_str(),
                                     options_.password.empty() ? nullptr : options_.password.c_str()) != MOSQ_ERR_SUCCESS)
        return board::unusable("cannot use the user name");
    if (options_.tls) {
        const int rc = mosquitto_tls_set(client_, options_.caFile.empty() ? nullptr : options_.caFile.c_str(), nullptr,
                                         options_.certFile.empty() ? nullptr : options_.certFile.c_str(),
                                         options_.keyFile.empty() ? nullptr : options_.keyFile.c_str(), nullptr);
        if (rc != MOSQ_ERR_SUCCESS)
            return board::unusable(std::string("cannot set up TLS: ") + mosquitto_strerror(rc)
                                   + (options_.caFile.empty() ? " (mqtts needs ca_file)" : ""));
    }
    // A broker that is down now is tried again by the network thread, with the growing delay.
    const int rc = mosquitto_connect_async(client_, options_.host.c_str(), options_.port, kKeepAliveSeconds);
    if (rc != MOSQ_ERR_SUCCESS && rc != MOSQ_ERR_ERRNO && rc != MOSQ_ERR_EAI)
        return board::unusable(std::string("cannot connect to the broker: ") + mosquitto_strerror(rc));
    if (rc != MOSQ_ERR_SUCCESS)
        post({Event::Kind::Lost, rc, {}, {}, false});
    if (mosquitto_loop_start(client_) != MOSQ_ERR_SUCCESS)
        return board::unusable("cannot start the MQTT network thread");
    running_ = true;
    return {};
}

void MqttClient::publish(const std::string& topic, const std::string& payload, bool retain)
{
    if (!client_)
        return;
    // Not connected: the message is dropped; everything is published again on connecting.
    // Counted before it goes (its acknowledgement may come at once, on the network thread), and
    // without holding our lock inside the library.
    {
        std::lock_guard lock(unacknowledgedMutex_);
        ++unacknowledged_;
    }
    if (mosquitto_publish(client_, nullptr, topic.c_str(), static_cast<int>(payload.size()), payload.data(), kQos, retain)
        != MOSQ_ERR_SUCCESS) {
        std::lock_guard lock(unacknowledgedMutex_);
        --unacknowledged_;
    }
}

int MqttClient::queued()
{
    std::lock_guard lock(unacknowledgedMutex_);
    return unacknowledged_;
}

void MqttClient::subscribe(const std::string& pattern)
{
    if (client_)
        mosquitto_subscribe(client_, nullptr, pattern.c_str(), kQos);
}

void MqttClient::stop()
{
    if (!running_)
        return;
    running_ = false;
    {
        // What was published last (the boards' final states, the bridge going offline) reaches
        // the broker before we leave, unless the broker is not there to take it.
        std::unique_lock lock(unacknowledgedMutex_);
        acknowledged_.wait_for(lock, std::chrono::seconds(2), [this] { return unacknowledged_ <= 0; });
    }
    mosquitto_disconnect(client_);
    mosquitto_loop_stop(client_, false);
}

void MqttClient::onConnect(mosquitto*, void* self, int code)
{
    static_cast<MqttClient*>(self)->post({code == 0 ? Event::Kind::Connected : Event::Kind::Refused, code, {}, {}, false});
}

void MqttClient::onPublish(mosquitto*, void* self, int)
{
    auto* me = static_cast<MqttClient*>(self);
    std::lock_guard lock(me->unacknowledgedMutex_);
    --me->unacknowledged_;
    me->acknowledged_.notify_all();
}

void MqttClient::onDisconnect(mosquitto*, void* self, int code)
{
    {
        // A lost connection loses what was in flight; nothing more will be acknowledged.
        auto* me = static_cast<MqttClient*>(self);
        std::lock_guard lock(me->unacknowledgedMutex_);
        me->unacknowledged_ = 0;
        me->acknowledged_.notify_all();
    }
    static_cast<MqttClient*>(self)->post({Event::Kind::Lost, code, {}, {}, false});
}

void MqttClient::onMessage(mosquitto*, void* self, const mosquitto_message* message)
{
    auto* me = static_cast<MqttClient*>(self);
    const auto length = static_cast<std::size_t>(std::max(message->payloadlen, 0));
    if (length > me->options_.mostPayloadBytes) {
        Event event{Event::Kind::Message, 0, message->topic, {}, message->retain};
        event.tooLarge = length;
        me->post(std::move(event));
        return;
    }
    std::string payload;
    if (message->payload && message->payloadlen > 0)
        payload.assign(static_cast<const char*>(message->payload), static_cast<std::size_t>(message->payloadlen));
    static_cast<MqttClient*>(self)->post({Event::Kind::Message, 0, message->topic, std::move(payload), message->retain});
}

void MqttClient::post(Event event)
{
    inbox_.post(std::move(event));
}

void MqttClient::drain()
{
    Event event;
    while (inbox_.take(event)) {
        switch (event.kind) {
        case Event::Kind::Connected: emit connected(); break;
        case Event::Kind::Refused:
            emit connectionLost(QStringLiteral("the broker refused the connection: %1")
                                    .arg(QString::fromUtf8(mosquitto_connack_string(event.code))));
            break;
        case Event::Kind::Lost:
            emit connectionLost(event.code == 0 ? QStringLiteral("disconnected")
                                                : QString::fromUtf8(mosquitto_strerror(event.code)));
            break;
        case Event::Kind::Message:
            if (event.tooLarge > 0) {
                emit tooLarge(QString::fromStdString(event.topic), static_cast<qint64>(event.tooLarge));
                break;
            }
            emit message(QString::fromStdString(event.topic), QByteArray::fromStdString(event.payload), event.retained);
            break;
        }
    }
}

}  // namespace service
