// vantrel16d's configuration file (INI). Anything it cannot read, an unknown key, a bad value or
// a duplicate alias stops the service at start with the file, the line and what is wrong.
#pragma once

#include "service/hub/input_step.h"
#include "service/hub/subnet.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace service {

enum class StartPolicy { Keep, Off, Restore };
enum class StopPolicy { Keep, Off };

struct MqttSettings {
    bool enabled = false;  // only when a url is set
    std::string host;
    int port = 1883;
    bool tls = false;
    std::string username;
    std::string passwordFile;
    std::string caFile;
    std::string certFile;
    std::string keyFile;
    std::string clientId;  // empty: vantrel16d-<host>
    std::string baseTopic = "vantrel16";
    bool discovery = true;
    std::string discoveryPrefix = "homeassistant";
};

struct HttpSettings {
    bool enabled = true;
    std::string address = "127.0.0.1";
    int port = 8016;
    std::string tokenFile;
    std::vector<std::string> hosts;  // more names a request's Host may give (a proxy's, a DNS alias)
};

// Modbus TCP is off unless `listen` is set.
struct ModbusSettings {
    bool enabled = false;
    std::string address;
    int port = 502;
    std::vector<Subnet> allow;  // empty: any client (only allowed on loopback)
};

// [safety]: what counts as the controller falling silent. Zero: that kind of silence is never looked for.
struct SafetySettings {
    std::chrono::milliseconds heartbeatTimeout{0};
    std::chrono::milliseconds brokerTimeout{0};
    int heartbeatLine = 0;
    int brokerLine = 0;
};

enum class SilencePolicy { Keep, Safe };

// A board's own safety settings, from its [board] section.
struct BoardSafety {
    std::uint16_t safeState = 0;
    SilencePolicy onSilence = SilencePolicy::Keep;
    std::array<std::chrono::milliseconds, 16> maxOn{};  // zero: no longest on-time
    std::vector<std::uint16_t> interlocks;  // each group a mask of two or more outputs, none in two groups
    std::chrono::milliseconds interlockGap{0};
    int onSilenceLine = 0;
    int safeStateLine = 0;
};

// One [board <key>] section: the key is a board's id, serial or USB port.
struct BoardSettings {
    std::string key;
    std::string alias;  // replaces the id
    std::string name;
    std::array<std::string, 16> outputNames;
    std::array<std::string, 16> inputNames;
    StartPolicy onStart = StartPolicy::Keep;
    StopPolicy onStop = StopPolicy::Keep;
    bool discovery = true;  // announced to Home Assistant (when discovery is on at all)
    int modbusUnit = 0;  // 0: not on Modbus
    InputSettings inputs;  // invert, debounce
    BoardSafety safety;
    int line = 0;
};

struct Config {
    MqttSettings mqtt;
    HttpSettings http;
    ModbusSettings modbus;
    SafetySettings safety;
    std::vector<BoardSettings> boards;
};

struct ConfigResult {
    std::optional<Config> config;
    std::string error;  // "FILE:LINE: what is wrong"
};

// The [board] section for a board with this own id (never the alias), serial and USB port, if any.
const BoardSettings* findBoardSettings(const std::vector<BoardSettings>& boards, const std::string& id,
                                       const std::string& serial, const std::string& port);

ConfigResult parseConfig(const std::string& text, const std::string& fileName);
// A file that does not exist gives the defaults only when `mayBeMissing` (the default path).
ConfigResult loadConfig(const std::string& path, bool mayBeMissing);

// "host:port", "[v6]:port"; empty on error.
std::optional<std::pair<std::string, int>> parseListenAddress(const std::string& text);

}  // namespace service
