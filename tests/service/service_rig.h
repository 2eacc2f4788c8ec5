// The service in this process against a real mosquitto broker that the rig starts on a free
// loopback port, with virtual boards the test plugs and unplugs, and an MQTT client of its own.
#pragma once

#include "service/service.h"
#include "sim/simulated_backend.h"
#include "tests/support/loopback.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <mosquitto.h>

#include <map>
#include <mutex>
#include <utility>

#include <csignal>

namespace testing {

// Waits are bounded only to end a test that hangs.
inline constexpr int kPatienceMs = 30000;

inline bool accepts(int port)
{
    const int fd = connectTo(port);
    if (fd >= 0)
        ::close(fd);
    return fd >= 0;
}

// A mosquitto broker on 127.0.0.1 for the life of the object.
class Broker {
public:
    struct Options {
        bool passwordRequired = false;  // then only user "vantrel16" with password "secret" gets in
        bool queueEverything = false;   // a slow subscriber loses nothing (a flood arrives whole)
        bool startNow = true;           // else its port is chosen, and start() starts it
        bool tls = false;               // a second listener on tlsPort(), its certificate signed by caFile()
    };
    Broker() : Broker(Options{}) {}
    explicit Broker(Options options) : options_(options), port_(freePort())
    {
        if (options_.startNow)
            start();
    }
    ~Broker() { stop(); }

    int port() const { return port_; }
    int tlsPort() const { return tlsPort_; }
    QString caFile() const { return dir_.filePath(QStringLiteral("ca.crt")); }
    void start()
    {
        // Started as root, mosquitto reads its password file as the user "mosquitto".
        QFile::setPermissions(dir_.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther
                                               | QFile::ExeOther | QFile::ReadGroup | QFile::ExeGroup);
        QFile conf(dir_.filePath(QStringLiteral("mosquitto.conf")));
        conf.open(QIODevice::WriteOnly);
        conf.write(QStringLiteral("listener %1 127.0.0.1\npersistence false\n").arg(port_).toUtf8());
        if (options_.queueEverything)
            conf.write("max_queued_messages 0\nmax_queued_bytes 0\n");
        if (options_.passwordRequired) {
            const QString passwords = dir_.filePath(QStringLiteral("passwords"));
            QVERIFY(QProcess::execute(QStringLiteral("mosquitto_passwd"),
                                      {QStringLiteral("-b"), QStringLiteral("-c"), passwords, QStringLiteral("vantrel16"),
                                       QStringLiteral("secret")}) == 0);
            conf.write(QStringLiteral("allow_anonymous false\npassword_file %1\n").arg(passwords).toUtf8());
        } else {
            conf.write("allow_anonymous true\n");
        }
        if (options_.tls) {
            // A certificate authority of our own and the broker's certificate for 127.0.0.1.
            const auto openssl = [this](const QStringList& arguments) {
                QProcess tool;
                tool.setWorkingDirectory(dir_.path());
                tool.start(QStringLiteral("openssl"), arguments);
                return tool.waitForFinished(kPatienceMs) && tool.exitCode() == 0;
            };
            QFile extensions(dir_.filePath(QStringLiteral("san.ext")));
            QVERIFY(extensions.open(QIODevice::WriteOnly));
            extensions.write("subjectAltName=IP:127.0.0.1\n");
            extensions.close();
            QVERIFY(openssl({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "ca.key", "-out", "ca.crt",
                             "-days", "1", "-subj", "/CN=vantrel16 test CA"}));
            QVERIFY(openssl({"req", "-newkey", "rsa:2048", "-nodes", "-keyout", "broker.key", "-out", "broker.csr",
                             "-subj", "/CN=127.0.0.1"}));
            QVERIFY(openssl({"x509", "-req", "-in", "broker.csr", "-CA", "ca.crt", "-CAkey", "ca.key", "-CAcreateserial",
                             "-out", "broker.crt", "-days", "1", "-extfile", "san.ext"}));
            QFile::setPermissions(dir_.filePath(QStringLiteral("broker.key")),
                                  QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther | QFile::ReadGroup);
            conf.write(QStringLiteral("listener %1 127.0.0.1\ncafile %2\ncertfile %3\nkeyfile %4\n")
                           .arg(tlsPort_)
                           .arg(caFile(), dir_.filePath(QStringLiteral("broker.crt")), dir_.filePath(QStringLiteral("broker.key")))
                           .toUtf8());
        }
        conf.close();
        process_.setProcessChannelMode(QProcess::MergedChannels);
        process_.start(QStringLiteral("mosquitto"), {QStringLiteral("-c"), conf.fileName()});
        QVERIFY2(process_.waitForStarted(kPatienceMs), "mosquitto did not start (is it installed?)");
        QVERIFY2(QTest::qWaitFor([this] { return accepts(port_) && (!options_.tls || accepts(tlsPort_)); }, kPatienceMs),
                 process_.readAll().constData());
    }
    void stop()
    {
        if (process_.state() == QProcess::NotRunning)
            return;
        resume();
        process_.terminate();
        process_.waitForFinished(kPatienceMs);
    }
    // A broker that hangs: the connection stays, nothing is read or answered.
    void pause()
    {
        ::kill(static_cast<pid_t>(process_.processId()), SIGSTOP);
        paused_ = true;
    }
    void resume()
    {
        if (std::exchange(paused_, false))
            ::kill(static_cast<pid_t>(process_.processId()), SIGCONT);
    }
    // A broker that crashes: no goodbye, and all it knew is gone.
    void crash()
    {
        process_.kill();
        process_.waitForFinished(kPatienceMs);
        paused_ = false;
    }

private:
    Options options_;
    QTemporaryDir dir_;
    int port_;
    int tlsPort_ = freePort();
    QProcess process_;
    bool paused_ = false;
};

// A plain MQTT client that keeps every message it receives.
class Client {
public:
    struct Message {
        std::string topic;
        std::string payload;
        bool retained;
    };

    explicit Client(int port, const std::string& id = "test")
    {
        mosquitto_lib_init();
        client_ = mosquitto_new(id.c_str(), true, this);
        mosquitto_connect_callback_set(client_, [](mosquitto*, void* self, int) {
            auto* me = static_cast<Client*>(self);
            std::lock_guard lock(me->mutex_);
            me->connected_ = true;
        });
        mosquitto_subscribe_callback_set(client_, [](mosquitto*, void* self, int, int, const int*) {
            auto* me = static_cast<Client*>(self);
            std::lock_guard lock(me->mutex_);
            ++me->subscribed_;
        });
        mosquitto_message_callback_set(client_, [](mosquitto*, void* self, const mosquitto_message* m) {
            auto* me = static_cast<Client*>(self);
            std::lock_guard lock(me->mutex_);
            me->messages_.push_back({m->topic, std::string(static_cast<const char*>(m->payload), std::size_t(m->payloadlen)),
                                     m->retain});
        });
        mosquitto_connect(client_, "127.0.0.1", port, 30);
        mosquitto_loop_start(client_);
        QVERIFY(QTest::qWaitFor([this] { std::lock_guard lock(mutex_); return connected_; }, kPatienceMs));
    }
    ~Client()
    {
        mosquitto_disconnect(client_);
        mosquitto_loop_stop(client_, false);
        mosquitto_destroy(client_);
    }

    void subscribe(const std::string& pattern)
    {
        int before = 0;
        {
            std::lock_guard lock(mutex_);
            before = subscribed_;
        }
        mosquitto_subscribe(client_, nullptr, pattern.c_str(), 1);
        QVERIFY(QTest::qWaitFor([&] { std::lock_guard lock(mutex_); return subscribed_ > before; }, kPatienceMs));
    }
    void publish(const std::string& topic, const std::string& payload, bool retain = false)
    {
        mosquitto_publish(client_, nullptr, topic.c_str(), int(payload.size()), payload.data(), 1, retain);
    }
    std::vector<Message> messages() const
    {
        std::lock_guard lock(mutex_);
        return messages_;
    }
    // The last payload seen on `topic`, if any.
    std::optional<std::string> last(const std::string& topic) const
    {
        std::lock_guard lock(mutex_);
        for (auto it = messages_.rbegin(); it != messages_.rend(); ++it) {
            if (it->topic == topic)
                return it->payload;
        }
        return std::nullopt;
    }
    bool waitFor(const std::string& topic, const std::string& payload)
    {
        return QTest::qWaitFor([&] { return last(topic) == payload; }, kPatienceMs);
    }
    // Until the service listens to the board's commands: it subscribes before it says the board
    // is online, and a command sent before that would go nowhere (a clean session keeps none).
    bool waitUntilListening(const std::string& id)
    {
        subscribe("vantrel16/" + id + "/availability");
        return waitFor("vantrel16/" + id + "/availability", "online");
    }
    // Everything the broker keeps under `pattern`: subscribe, then a marker of our own shows
    // that every retained message has come (the broker sends them before anything newer).
    std::map<std::string, std::string> retained(const std::string& pattern)
    {
        subscribe(pattern);
        const std::string marker = "test/marker/" + std::to_string(++markers_);
        subscribe(marker);
        publish(marker, "end");
        [[maybe_unused]] const bool came = waitFor(marker, "end");
        std::map<std::string, std::string> kept;
        for (const auto& m : messages()) {
            if (m.retained)
                kept[m.topic] = m.payload;
        }
        return kept;
    }
    void clear()
    {
        std::lock_guard lock(mutex_);
        messages_.clear();
    }

private:
    mosquitto* client_ = nullptr;
    mutable std::mutex mutex_;
    std::vector<Message> messages_;
    bool connected_ = false;
    int subscribed_ = 0;
    int markers_ = 0;
};

// One service in this process, with virtual boards.
struct ServiceRig {
    QTemporaryDir state;
    std::unique_ptr<service::Service> service;
    sim::SimulatedBackend* boards = nullptr;

    // `present`: serials of boards already plugged in when the service starts.
    explicit ServiceRig(service::Config config, service::Secrets secrets = {},
                        std::optional<service::HttpServer::Limits> limits = std::nullopt, const QString& stateDir = {},
                        const std::vector<std::string>& present = {},
                        std::optional<service::modbus::ModbusServer::Limits> modbusLimits = std::nullopt)
    {
        service = std::make_unique<service::Service>(std::move(config), std::move(secrets),
                                                     (stateDir.isEmpty() ? state.path() : stateDir).toStdString());
        auto owned = std::make_unique<sim::SimulatedBackend>();
        boards = owned.get();
        for (const auto& serial : present)
            boards->attachBoard({}, serial);
        service->controller().addBackend(std::move(owned));
        if (limits)
            service->setHttpLimits(*limits);
        if (modbusLimits)
            service->setModbusLimits(*modbusLimits);
        const auto failure = service->start();
        QVERIFY2(!failure, failure.message.c_str());
    }
    ~ServiceRig()
    {
        if (service && !stopped)
            stop();
    }
    // Stops the service as SIGTERM does; true once it has ended.
    bool stop()
    {
        service->stop([this] { stopped = true; });
        if (!QTest::qWaitFor([&] { return stopped; }, kPatienceMs))
            qWarning("the service did not stop");
        return stopped;
    }
    bool stopped = false;

    // Whether the hub has a board with this serial, and whether it is online.
    std::optional<bool> online(const std::string& serial) const
    {
        for (const auto* record : service->hub().boards()) {
            if (record->device.serialNumber == serial)
                return record->available;
        }
        return std::nullopt;
    }
    sim::SimulatedBoard& plug(const std::string& serial)
    {
        auto& board = boards->attachBoard({}, serial);
        if (!QTest::qWaitFor([&] { return online(serial) == true; }, kPatienceMs))
            qWarning("the service did not see board %s arrive", serial.c_str());
        return board;
    }
    void unplug(sim::SimulatedBoard& board)
    {
        const std::string serial = board.device()->info().serialNumber;
        boards->detachBoard(board);
        if (!QTest::qWaitFor([&] { return online(serial) == false; }, kPatienceMs))
            qWarning("the service did not see board %s go", serial.c_str());
    }
};

inline service::Config mqttConfig(int brokerPort)
{
    service::Config config;
    config.mqtt.enabled = true;
    config.mqtt.host = "127.0.0.1";
    config.mqtt.port = brokerPort;
    config.mqtt.clientId = "vantrel16d-test-" + std::to_string(brokerPort);
    config.http.enabled = false;
    return config;
}

using Bytes = std::vector<std::uint8_t>;

// Whether the service has a report from board `id` with these outputs.
inline bool reportsOutputs(const service::BoardHub& hub, std::string_view id, std::uint16_t outputs)
{
    const auto* board = hub.find(id);
    return board && board->state && board->state->outputs == outputs;
}

// The first three bytes of every report the device was sent.
inline std::vector<Bytes> commandsOf(const hid::VirtualDevice& device)
{
    std::vector<Bytes> commands;
    for (const auto& write : device.writes())
        commands.emplace_back(write.begin(), write.begin() + std::min<std::ptrdiff_t>(3, std::ptrdiff_t(write.size())));
    return commands;
}

inline std::vector<Bytes> commandsOf(const sim::SimulatedBoard& board)
{
    return commandsOf(*board.device());
}

}  // namespace testing
