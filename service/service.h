// The whole service, short of the process around it: the controller with its backends, the
// hub, the MQTT bridge and the HTTP API, started and stopped together. vantrel16d runs one; the
// tests run one in their own process, with virtual boards they plug and unplug themselves.
#pragma once

#include "hid/hid_device_controller.h"
#include "service/http/http_api.h"
#include "service/hub/board_hub.h"
#include "service/hub/config.h"
#include "service/hub/input_store.h"
#include "service/hub/restore_store.h"
#include "service/modbus/modbus_api.h"
#include "service/mqtt/mqtt_bridge.h"

#include <memory>

namespace service {

struct Secrets {
    std::string mqttPassword;
    std::string httpToken;
};

class Service : public QObject {
    Q_OBJECT
public:
    // `stateDirectory` empty: outputs to restore and input counters are not kept on disk.
    Service(Config config, Secrets secrets, const std::string& stateDirectory, QObject* parent = nullptr);
    ~Service() override;

    hid::HidDeviceController& controller() { return controller_; }
    BoardHub& hub() { return *hub_; }
    // Null when HTTP is off.
    HttpApi* http() { return http_.get(); }
    // Null when MQTT is off.
    MqttBridge* mqtt() { return mqtt_.get(); }
    // Null when Modbus is off.
    modbus::ModbusApi* modbus() { return modbus_.get(); }

    // Before start(): the HTTP server's limits (tests shorten the deadlines).
    void setHttpLimits(HttpServer::Limits limits) { httpLimits_ = limits; }
    void setModbusLimits(modbus::ModbusServer::Limits limits) { modbusLimits_ = limits; }

    // Starts MQTT, HTTP and Modbus; a failure when one cannot start at all.
    board::Failure start();
    // How long a stop waits for each part: the boards to show their stop policy, then the broker
    // to take the last publications. Then the service ends anyway.
    struct StopDeadlines {
        std::chrono::milliseconds boards{3000};
        std::chrono::milliseconds broker{2000};
    };
    void setStopDeadlines(StopDeadlines deadlines) { stopDeadlines_ = deadlines; }

    // Applies the stop policies, says goodbye to the broker, closes the HTTP and Modbus servers,
    // then calls `done`: within the stop deadlines, whatever the boards and the broker do.
    void stop(std::function<void()> done);

private:
    Config config_;
    Secrets secrets_;
    std::string stateDirectory_;
    hid::HidDeviceController controller_;
    RestoreStore store_;
    InputStore inputStore_;
    OnSinceStore onSinceStore_;
    std::unique_ptr<BoardHub> hub_;
    std::unique_ptr<MqttBridge> mqtt_;
    std::unique_ptr<HttpApi> http_;
    std::unique_ptr<modbus::ModbusApi> modbus_;
    HttpServer::Limits httpLimits_;
    modbus::ModbusServer::Limits modbusLimits_;
    StopDeadlines stopDeadlines_;
    bool stopping_ = false;
};

// Reads the secrets the configuration names.
board::Failure readSecrets(const Config& config, Secrets& secrets);

}  // namespace service
