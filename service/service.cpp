/*
 * Builds one hub over the board controller and puts the configured front ends (MQTT, HTTP, Modbus)
 * on top of it. Secrets are read beforehand by a free function and handed to the constructor; each
 * front end comes into being only when start() reaches its section. stop() runs on the event loop
 * as a chain of callbacks: boards first, then the broker, then the listeners, and last the
 * caller's `done`.
 */
#include "service/service.h"

#include "core/board_identity.h"
#include "service/hub/log.h"
#include "service/metrics/service_metrics.h"

#include <fstream>
#include <utility>

namespace service {
namespace {

// The first line of a secret's file, without its line break.
board::Failure readSecret(const std::string& path, const char* what, std::string& secret)
{
    std::ifstream in(path);
    std::string line;
    // A file of zero bytes fails here as unreadable; one that starts with a blank line gets the
    // "is empty" message below.
    if (!in || !std::getline(in, line))
        return board::unusable(std::string("cannot read the ") + what + " from " + path);
    // Only the end is trimmed, so a file with CRLF line breaks works; leading blanks stay part of
    // the secret.
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
        line.pop_back();
    if (line.empty())
        return board::unusable(std::string("the ") + what + " file " + path + " is empty");
    // Written only on success: after a failure the caller's string is as it was.
    secret = std::move(line);
    return {};
}

}  // namespace

board::Failure readSecrets(const Config& config, Secrets& secrets)
{
    // A file named for a part that is switched off is not opened, so its absence cannot fail the
    // start. With no file named, the secret just stays empty.
    if (config.http.enabled && !config.http.tokenFile.empty()) {
        if (auto failure = readSecret(config.http.tokenFile, "HTTP token", secrets.httpToken))
            return failure;
    }
    if (config.mqtt.enabled && !config.mqtt.passwordFile.empty()) {
        if (auto failure = readSecret(config.mqtt.passwordFile, "MQTT password", secrets.mqttPassword))
            return failure;
    }
    return HttpApi::refusal(config.http, !secrets.httpToken.empty());
}

Service::Service(Config config, Secrets secrets, const std::string& stateDirectory, QObject* parent)
    : QObject(parent), config_(std::move(config)), secrets_(std::move(secrets)), stateDirectory_(stateDirectory),
      store_(stateDirectory), inputStore_(stateDirectory),
      onSinceStore_(stateDirectory)
{
    // Commands from MQTT and HTTP may come in bursts; a board that stalls still cannot hoard memory.
    controller_.setWriteQueueCapacity(1024);
    // Many boards that report every 100 ms: one thread reads them all and wakes us per batch.
    controller_.readThroughOnePoller();
    // The hub gets the members, not the constructor's parameters, which have been moved from by
    // now.
    hub_ = std::make_unique<BoardHub>(controller_, config_, store_, inputStore_, onSinceStore_);
}

// Members are destroyed in reverse order of declaration: the front ends, then the hub they refer
// to, then the stores and the controller the hub was given. Keep that order in the header.
Service::~Service() = default;

// Returns at the first part that fails, with the part's name before the message; parts started
// earlier stay up.
board::Failure Service::start()
{
    if (config_.mqtt.enabled) {
        MqttClient::Options client;
        client.host = config_.mqtt.host;
        client.port = config_.mqtt.port;
        client.tls = config_.mqtt.tls;
        client.caFile = config_.mqtt.caFile;
        client.certFile = config_.mqtt.certFile;
        client.keyFile = config_.mqtt.keyFile;
        client.username = config_.mqtt.username;
        client.password = secrets_.mqttPassword;
        // Without a configured ID, a host called "lab" connects as "vantrel16d-lab".
        client.clientId = config_.mqtt.clientId.empty() ? "vantrel16d-" + board::hostName() : config_.mqtt.clientId;
        mqtt_ = std::make_unique<MqttBridge>(*hub_, config_.mqtt, client, stateDirectory_);
        if (auto failure = mqtt_->start())
            return board::unusable("MQTT: " + failure.message);
        log::info("MQTT broker " + config_.mqtt.host + ":" + std::to_string(config_.mqtt.port) + ", topics under "
                  + config_.mqtt.baseTopic + "/");
    }
    if (config_.http.enabled) {
        http_ = std::make_unique<HttpApi>(*hub_, config_.http, secrets_.httpToken, httpLimits_);
        // Evaluated at each call, so it follows the connection; with MQTT off it reports false.
        http_->serveMetrics([this] { return metrics::serviceMetrics(*hub_, mqtt_ && mqtt_->connected()); });
        if (auto failure = http_->start())
            return board::unusable("HTTP: " + failure.message);
        if (mqtt_)  // before anything is published: connecting needs the event loop
            mqtt_->setPanelUrl(HttpApi::panelUrl(config_.http, http_->port()));
    }
    if (config_.modbus.enabled) {
        modbus_ = std::make_unique<modbus::ModbusApi>(*hub_, config_, modbusLimits_);
        if (auto failure = modbus_->start())
            return board::unusable("Modbus: " + failure.message);
    }
    return {};
}

// Only the first call counts: a later one returns without calling its own `done`.
void Service::stop(std::function<void()> done)
{
    if (stopping_)
        return;
    stopping_ = true;
    // Each part is bounded by its own deadline; this bounds the whole, should a part not keep to it.
    auto phase = std::make_shared<std::string>("the boards");
    auto finish = std::make_shared<std::function<void()>>([this, done = std::move(done)] {
        if (http_)
            http_->stop();
        if (modbus_)
            modbus_->stop();
        done();
    });
    // Both the deadline timer and the regular path end here. The exchange empties the shared
    // function before calling it, so whichever comes second finds nothing to call and `done` runs
    // once.
    const auto last = [finish] {
        if (auto call = std::exchange(*finish, {}))
            call();
    };
    constexpr std::chrono::milliseconds kGrace{500};
    // With the default deadlines this fires after 3000 + 2000 + 500 = 5500 ms. Having `this` as
    // context drops the timer if the service is destroyed first.
    QTimer::singleShot(stopDeadlines_.boards + stopDeadlines_.broker + kGrace, this, [phase, last] {
        log::warning("stopping took too long, still waiting for " + *phase + "; ending anyway");
        last();
    });
    hub_->stop(stopDeadlines_.boards, [this, phase, last] {
        if (!mqtt_)
            return last();
        *phase = "the MQTT broker";
        mqtt_->stop(stopDeadlines_.broker, last);
    });
}

}  // namespace service
