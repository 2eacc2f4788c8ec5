#include "service/mqtt/mqtt_client.h"

#include "service/hub/log.h"

#include <QSocketNotifier>

#include <mosquitto.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace service {
namespace {

constexpr int kKeepAliveSeconds = 30;
constexpr int kQos = 1;
constexpr int kHousekeepingMs = 1000;

struct Library {
    Library() { mosquitto_lib_init(); }
    ~Library() { mosquitto_lib_cleanup(); }
};

void useLibrary()
{
    static Library library;
}

// The library's code for a failure, with errno's text where it says "see errno".
QString failureText(int code, int savedErrno)
{
    if (code == MOSQ_ERR_ERRNO)
        return savedErrno != 0 ? QString::fromLocal8Bit(std::strerror(savedErrno)) : QStringLiteral("the connection was closed");
    if (code == MOSQ_ERR_SUCCESS)
        return QStringLiteral("disconnected");
    QString text = QString::fromUtf8(mosquitto_strerror(code));
    if (text.endsWith(u'.'))
        text.chop(1);  // the log line goes on after it
    return text;
}

// Whether the library keeps a message that mosquitto_publish() did not send now: it was queued,
// and goes out (again) once connected.
bool heldByLibrary(int code)
{
    return code == MOSQ_ERR_SUCCESS || code == MOSQ_ERR_NO_CONN || code == MOSQ_ERR_CONN_LOST || code == MOSQ_ERR_ERRNO;
}

}  // namespace

MqttClient::MqttClient(Options options, QObject* parent) : QObject(parent), options_(std::move(options))
{
    useLibrary();
    housekeeping_.setInterval(kHousekeepingMs);
    connect(&housekeeping_, &QTimer::timeout, this, [this] {
        mosquitto_loop_misc(client_);
        afterLibraryCall();
    });
    retry_.setSingleShot(true);
    connect(&retry_, &QTimer::timeout, this, &MqttClient::attempt);
    connectPatience_.setSingleShot(true);
    connectPatience_.setInterval(std::chrono::duration_cast<std::chrono::milliseconds>(kConnectPatience));
    connect(&connectPatience_, &QTimer::timeout, this, &MqttClient::giveUpAttempt);
    stopPatience_.setSingleShot(true);
    connect(&stopPatience_, &QTimer::timeout, this, &MqttClient::finishStop);
    connect(&lookup_, &HostLookup::finished, this, [this](const QStringList& addresses, const QString& error) {
        if (stopping_)
            return;
        if (addresses.isEmpty())
            return lost(QStringLiteral("cannot look up %1: %2").arg(QString::fromStdString(options_.host), error));
        // TLS checks the broker's certificate against the name, so the library gets the name
        // and looks it up once more (the resolver has just answered it). Otherwise each attempt
        // takes the next of the addresses.
        if (options_.tls)
            return connectTo(options_.host);
        connectTo(addresses.at(addressTurn_++ % addresses.size()).toStdString());
    });
}

MqttClient::~MqttClient()
{
    forgetSocket();
    if (client_)
        mosquitto_destroy(client_);  // closes the socket; the broker then sends our last will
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
    if (options_.host.empty() || options_.port < 1 || options_.port > 65535)
        return board::unusable("no broker address");
    started_ = true;
    // A broker that is down now is tried again later, with the growing delay.
    attempt();
    return {};
}

void MqttClient::attempt()
{
    if (stopping_)
        return;
    forgetSocket();
    refusal_.clear();
    if (HostLookup::isAddress(options_.host))
        connectTo(options_.host);
    else
        lookup_.start(options_.host);
}

void MqttClient::connectTo(const std::string& address)
{
    // Non-blocking: the TCP handshake and the broker's answer come through the notifiers.
    errno = 0;
    const int rc = mosquitto_connect_async(client_, address.c_str(), options_.port, kKeepAliveSeconds);
    const int savedErrno = errno;
    if (rc != MOSQ_ERR_SUCCESS) {
        lost(failureText(rc, savedErrno));
        return;
    }
    watchSocket();
    connectPatience_.start();
    afterLibraryCall();
}

void MqttClient::giveUpAttempt()
{
    if (connected_)
        return;
    refusal_ = QStringLiteral("no answer from the broker within %1 s").arg(kConnectPatience.count());
    const QString why = refusal_;
    mosquitto_disconnect(client_);  // the socket goes with it, unless the peer takes no bytes at all
    afterLibraryCall();
    if (!retry_.isActive())
        lost(why);  // the next attempt closes what is left of this one
}

void MqttClient::lost(const QString& why)
{
    connected_ = false;
    connectPatience_.stop();
    forgetSocket();
    if (stopping_ || retry_.isActive())
        return;
    const auto delay = nextDelay_;
    nextDelay_ = std::min(nextDelay_ * 2, kLongestRetry);
    retry_.start(std::chrono::duration_cast<std::chrono::milliseconds>(delay));
    emit connectionLost(why, static_cast<int>(delay.count()));
}

void MqttClient::watchSocket()
{
    const int fd = mosquitto_socket(client_);
    if (fd < 0)
        return;
    watched_ = fd;
    readable_ = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(readable_, &QSocketNotifier::activated, this, [this] {
        mosquitto_loop_read(client_, 1);
        afterLibraryCall();
    });
    writable_ = new QSocketNotifier(fd, QSocketNotifier::Write, this);
    writable_->setEnabled(mosquitto_want_write(client_));
    connect(writable_, &QSocketNotifier::activated, this, [this] {
        // The library moves a TLS handshake on only in its read call, also when the handshake
        // waits to write (its ClientHello once the TCP connection stands).
        if (options_.tls && !connected_)
            mosquitto_loop_read(client_, 1);
        mosquitto_loop_write(client_, 1);
        afterLibraryCall();
    });
    housekeeping_.start();
}

void MqttClient::forgetSocket()
{
    // Later, not now: this may run inside one of their own signals.
    for (QSocketNotifier** notifier : {&readable_, &writable_}) {
        if (*notifier) {
            (*notifier)->setEnabled(false);
            (*notifier)->deleteLater();
            *notifier = nullptr;
        }
    }
    watched_ = -1;
    housekeeping_.stop();
}

void MqttClient::afterLibraryCall()
{
    // Handling one event may call the library again (a slot publishes), which may add more.
    while (!events_.empty()) {
        Event event = std::move(events_.front());
        events_.pop_front();
        switch (event.kind) {
        case Event::Kind::Connected:
            connectPatience_.stop();
            if (stopping_)
                break;
            connected_ = true;
            nextDelay_ = kFirstRetry;
            emit connected();
            break;
        case Event::Kind::Refused:
            refusal_ = QStringLiteral("the broker refused the connection: %1")
                           .arg(QString::fromUtf8(mosquitto_connack_string(event.code)));
            if (refusal_.endsWith(u'.'))
                refusal_.chop(1);
            break;
        case Event::Kind::Disconnected:
            lost(refusal_.isEmpty() ? failureText(event.code, event.error) : refusal_);
            break;
        case Event::Kind::Message:
            if (!connected_ || stopping_)
                break;
            if (event.tooLarge > 0)
                emit tooLarge(QString::fromStdString(event.topic), static_cast<qint64>(event.tooLarge));
            else
                emit message(QString::fromStdString(event.topic), QByteArray::fromStdString(event.payload), event.retained);
            break;
        }
    }
    // The library closes its socket itself when the connection fails.
    if (watched_ >= 0 && mosquitto_socket(client_) != watched_)
        forgetSocket();
    if (writable_)
        writable_->setEnabled(mosquitto_want_write(client_));
    if (stopped_ && (unacknowledged_.empty() || !connected_))
        finishStop();
}

void MqttClient::publish(const std::string& topic, const std::string& payload, bool retain)
{
    if (!client_ || !connected_)
        return;
    int id = 0;
    const int rc = mosquitto_publish(client_, &id, topic.c_str(), static_cast<int>(payload.size()), payload.data(), kQos, retain);
    if (heldByLibrary(rc) && id != 0)
        unacknowledged_.insert(id);
    afterLibraryCall();
}

void MqttClient::subscribe(const std::string& pattern)
{
    if (!client_ || !connected_)
        return;
    mosquitto_subscribe(client_, nullptr, pattern.c_str(), kQos);
    afterLibraryCall();
}

void MqttClient::stop(std::chrono::milliseconds patience, std::function<void()> done)
{
    if (!started_ || stopping_) {
        if (done)
            done();
        return;
    }
    stopping_ = true;
    stopped_ = done ? std::move(done) : [] {};
    retry_.stop();
    connectPatience_.stop();
    // What was published last (the boards' final states, the bridge going offline) reaches the
    // broker before we leave, unless the broker is not there to take it.
    if (!connected_ || unacknowledged_.empty()) {
        finishStop();
        return;
    }
    stopPatience_.start(patience);
}

void MqttClient::finishStop()
{
    if (!stopped_)
        return;
    stopPatience_.stop();
    if (!unacknowledged_.empty())
        log::warning(std::to_string(unacknowledged_.size()) + " MQTT publication(s) did not reach the broker before the stop");
    if (mosquitto_socket(client_) >= 0)
        mosquitto_disconnect(client_);  // a goodbye: the broker keeps our last will to itself
    connected_ = false;
    events_.clear();
    forgetSocket();
    auto done = std::move(stopped_);
    stopped_ = {};
    done();
}

void MqttClient::onConnect(mosquitto*, void* self, int code)
{
    static_cast<MqttClient*>(self)->events_.push_back({code == 0 ? Event::Kind::Connected : Event::Kind::Refused, code, {}, {}, false});
}

void MqttClient::onPublish(mosquitto*, void* self, int id)
{
    static_cast<MqttClient*>(self)->unacknowledged_.erase(id);
}

void MqttClient::onDisconnect(mosquitto*, void* self, int code)
{
    const int savedErrno = errno;
    static_cast<MqttClient*>(self)->events_.push_back({Event::Kind::Disconnected, code, {}, {}, false, savedErrno});
}

void MqttClient::onMessage(mosquitto*, void* self, const mosquitto_message* message)
{
    auto* me = static_cast<MqttClient*>(self);
    const auto length = static_cast<std::size_t>(std::max(message->payloadlen, 0));
    if (length > me->options_.mostPayloadBytes) {
        Event event{Event::Kind::Message, 0, message->topic, {}, message->retain};
        event.tooLarge = length;
        me->events_.push_back(std::move(event));
        return;
    }
    std::string payload;
    if (message->payload && message->payloadlen > 0)
        payload.assign(static_cast<const char*>(message->payload), length);
    me->events_.push_back({Event::Kind::Message, 0, message->topic, std::move(payload), message->retain});
}

}  // namespace service
