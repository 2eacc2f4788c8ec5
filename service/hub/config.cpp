#include "service/hub/config.h"

#include "core/board_identity.h"
#include "core/command_text.h"
#include "core/text.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

namespace service {
namespace {

// Modbus reserves 0 for broadcasts and 248-255.
constexpr std::uint64_t kLastModbusUnit = 247;
// A minute of status reports: a change that takes longer to settle is not a bounce.
constexpr std::uint64_t kLongestDebounce = 600;

std::string trimmed(const std::string& text)
{
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos)
        return {};
    const auto last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

std::optional<bool> parseBool(const std::string& value)
{
    for (const char* yes : {"true", "yes", "on", "1"}) {
        if (text::equalsIgnoringCase(value, yes))
            return true;
    }
    for (const char* no : {"false", "no", "off", "0"}) {
        if (text::equalsIgnoringCase(value, no))
            return false;
    }
    return std::nullopt;
}

// Topics are built from it: no wildcards, no empty levels.
bool validTopicBase(const std::string& topic)
{
    if (topic.empty() || topic.front() == '/' || topic.back() == '/' || topic.find("//") != std::string::npos)
        return false;
    return topic.find_first_of("+#") == std::string::npos;
}

class Parser {
public:
    explicit Parser(std::string fileName) : file_(std::move(fileName)) {}

    ConfigResult parse(const std::string& text)
    {
        std::istringstream in(text);
        std::string raw;
        while (std::getline(in, raw)) {
            ++line_;
            const std::string content = trimmed(raw);
            if (content.empty() || content[0] == '#' || content[0] == ';')
                continue;
            if (content.front() == '[') {
                if (!section(content))
                    return fail();
                continue;
            }
            const auto equals = content.find('=');
            if (equals == std::string::npos) {
                error_ = "expected key = value, found '" + content + "'";
                return fail();
            }
            if (!entry(trimmed(content.substr(0, equals)), trimmed(content.substr(equals + 1))))
                return fail();
        }
        if (!checkAliases() || !checkModbus())
            return fail();
        return {config_, {}};
    }

private:
    ConfigResult fail() const { return {std::nullopt, file_ + ":" + std::to_string(line_) + ": " + error_}; }

    bool section(const std::string& header)
    {
        if (header.back() != ']') {
            error_ = "a section header ends with ]";
            return false;
        }
        const std::string name = trimmed(header.substr(1, header.size() - 2));
        if (name == "mqtt" || name == "http" || name == "modbus") {
            if (!seenSections_.insert(name).second) {
                error_ = "section [" + name + "] appears twice";
                return false;
            }
            section_ = name;
            return true;
        }
        if (name.rfind("board", 0) == 0 && name.size() > 5 && (name[5] == ' ' || name[5] == '\t')) {
            BoardSettings board;
            board.key = trimmed(name.substr(5));
            board.line = line_;
            for (const auto& other : config_.boards) {
                if (other.key == board.key) {
                    error_ = "[board " + board.key + "] appears twice (also on line " + std::to_string(other.line) + ")";
                    return false;
                }
            }
            config_.boards.push_back(board);
            section_ = "board";
            return true;
        }
        error_ = "unknown section [" + name + "]: use [mqtt], [http], [modbus] or [board <id, serial or port>]";
        return false;
    }

    bool entry(const std::string& key, const std::string& value)
    {
        if (section_.empty()) {
            error_ = "'" + key + "' comes before any section";
            return false;
        }
        // A key given twice is a mistake in one place or the other; neither silently wins.
        const std::string where = section_ == "board" ? "board " + config_.boards.back().key : section_;
        if (!keysSeen_.insert(where + "\n" + key).second) {
            error_ = "'" + key + "' appears twice in [" + where + "]";
            return false;
        }
        if (section_ == "mqtt")
            return mqttEntry(key, value);
        if (section_ == "http")
            return httpEntry(key, value);
        if (section_ == "modbus")
            return modbusEntry(key, value);
        return boardEntry(config_.boards.back(), key, value);
    }

    bool mqttEntry(const std::string& key, const std::string& value)
    {
        auto& mqtt = config_.mqtt;
        if (key == "url") {
            std::string rest;
            if (value.rfind("mqtt://", 0) == 0) {
                rest = value.substr(7);
                mqtt.port = 1883;
            } else if (value.rfind("mqtts://", 0) == 0) {
                rest = value.substr(8);
                mqtt.tls = true;
                mqtt.port = 8883;
            } else {
                error_ = "bad url '" + value + "': use mqtt://host[:port] or mqtts://host[:port]";
                return false;
            }
            if (!rest.empty() && rest.back() == '/')
                rest.pop_back();
            std::string host = rest;
            const auto colon = rest.rfind(':');
            if (colon != std::string::npos && rest.find(']', colon) == std::string::npos) {
                const auto port = board::parseDecimal(rest.substr(colon + 1), 65535);
                if (!port || *port == 0) {
                    error_ = "bad port in url '" + value + "'";
                    return false;
                }
                mqtt.port = static_cast<int>(*port);
                host = rest.substr(0, colon);
            }
            if (host.size() > 2 && host.front() == '[' && host.back() == ']')
                host = host.substr(1, host.size() - 2);
            if (host.empty() || host.find_first_of("/@ ") != std::string::npos) {
                error_ = "bad host in url '" + value + "'";
                return false;
            }
            mqtt.host = host;
            mqtt.enabled = true;
        } else if (key == "username") {
            mqtt.username = value;
        } else if (key == "password_file") {
            mqtt.passwordFile = value;
        } else if (key == "ca_file") {
            mqtt.caFile = value;
        } else if (key == "cert_file") {
            mqtt.certFile = value;
        } else if (key == "key_file") {
            mqtt.keyFile = value;
        } else if (key == "client_id") {
            if (value.empty() || value.size() > 64) {
                error_ = "client_id must be 1-64 characters";
                return false;
            }
            mqtt.clientId = value;
        } else if (key == "base_topic" || key == "discovery_prefix") {
            if (!validTopicBase(value)) {
                error_ = "bad " + key + " '" + value + "': topic levels without +, # or empty levels";
                return false;
            }
            (key == "base_topic" ? mqtt.baseTopic : mqtt.discoveryPrefix) = value;
        } else if (key == "discovery") {
            const auto on = parseBool(value);
            if (!on) {
                error_ = "bad discovery '" + value + "': use true or false";
                return false;
            }
            mqtt.discovery = *on;
        } else {
            error_ = "unknown key '" + key + "' in [mqtt]";
            return false;
        }
        return true;
    }

    bool httpEntry(const std::string& key, const std::string& value)
    {
        auto& http = config_.http;
        if (key == "listen") {
            if (text::equalsIgnoringCase(value, "off")) {
                http.enabled = false;
                return true;
            }
            auto address = parseListenAddress(value);
            if (address && text::equalsIgnoringCase(address->first, "localhost"))
                address->first = "127.0.0.1";  // the server binds addresses, not names
            if (!address) {
                error_ = "bad listen '" + value + "': use address:port (127.0.0.1:8016, [::1]:8016, 0.0.0.0:8016) or off";
                return false;
            }
            http.enabled = true;
            http.address = address->first;
            http.port = address->second;
        } else if (key == "token_file") {
            http.tokenFile = value;
        } else if (key == "hosts") {
            std::string words = value;
            std::replace(words.begin(), words.end(), ',', ' ');
            std::istringstream list(words);
            std::string word;
            while (list >> word) {
                // A name or an address as a Host header gives it, without a port (the listening one is added).
                const bool fits = std::all_of(word.begin(), word.end(), [](char c) {
                    return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_' || c == ':'
                           || c == '[' || c == ']';
                });
                if (!fits) {
                    error_ = "bad host '" + word + "' in hosts: give names or addresses, such as relays.example.org";
                    return false;
                }
                http.hosts.push_back(word);
            }
        } else {
            error_ = "unknown key '" + key + "' in [http]";
            return false;
        }
        return true;
    }

    bool modbusEntry(const std::string& key, const std::string& value)
    {
        auto& modbus = config_.modbus;
        if (key == "listen") {
            if (text::equalsIgnoringCase(value, "off")) {
                modbus.enabled = false;
                return true;
            }
            auto address = parseListenAddress(value);
            if (!address) {
                error_ = "bad listen '" + value + "': use address:port (127.0.0.1:1502, 0.0.0.0:502, [::]:502) or off";
                return false;
            }
            if (text::equalsIgnoringCase(address->first, "localhost"))
                address->first = "127.0.0.1";
            modbus.enabled = true;
            modbus.address = address->first;
            modbus.port = address->second;
            modbusLine_ = line_;
        } else if (key == "allow") {
            std::string words = value;
            std::replace(words.begin(), words.end(), ',', ' ');
            std::istringstream list(words);
            std::string word;
            while (list >> word) {
                const auto subnet = Subnet::parse(word);
                if (!subnet) {
                    error_ = "bad network '" + word + "' in allow: use address/prefix (10.0.0.0/8, fd00::/8) or an address";
                    return false;
                }
                modbus.allow.push_back(*subnet);
            }
            if (modbus.allow.empty()) {
                error_ = "allow lists no network";
                return false;
            }
        } else {
            error_ = "unknown key '" + key + "' in [modbus]";
            return false;
        }
        return true;
    }

    bool boardEntry(BoardSettings& board, const std::string& key, const std::string& value)
    {
        if (key == "alias") {
            const std::string clean = board::sanitizedId(value);
            if (value.empty() || clean != value) {
                error_ = "bad alias '" + value + "': use letters, digits, _ and -";
                return false;
            }
            board.alias = value;
        } else if (key == "name") {
            board.name = value;
        } else if (key == "on_start") {
            if (value == "keep")
                board.onStart = StartPolicy::Keep;
            else if (value == "off")
                board.onStart = StartPolicy::Off;
            else if (value == "restore")
                board.onStart = StartPolicy::Restore;
            else {
                error_ = "bad on_start '" + value + "': use keep, off or restore";
                return false;
            }
        } else if (key == "on_stop") {
            if (value == "keep")
                board.onStop = StopPolicy::Keep;
            else if (value == "off")
                board.onStop = StopPolicy::Off;
            else {
                error_ = "bad on_stop '" + value + "': use keep or off";
                return false;
            }
        } else if (key == "discovery") {
            const auto on = parseBool(value);
            if (!on) {
                error_ = "bad discovery '" + value + "': use true or false";
                return false;
            }
            board.discovery = *on;
        } else if (key == "modbus_unit") {
            const auto unit = board::parseDecimal(value, kLastModbusUnit);
            if (!unit || *unit == 0) {
                error_ = "bad modbus_unit '" + value + "': use 1-" + std::to_string(kLastModbusUnit);
                return false;
            }
            board.modbusUnit = static_cast<int>(*unit);
        } else if (key == "invert") {
            std::string text = value;
            std::replace(text.begin(), text.end(), ',', ' ');
            std::istringstream list(text);
            std::vector<std::string> words;
            for (std::string word; list >> word;)
                words.push_back(word);
            const auto channels = board::parseChannelList(words);
            if (!channels) {
                error_ = "bad invert '" + value + "': " + channels.error;
                return false;
            }
            board.inputs.invert = 0;
            for (const int k : *channels.value)
                board.inputs.invert = static_cast<std::uint16_t>(board.inputs.invert | (1u << (k - 1)));
        } else if (key == "debounce") {
            const auto reports = board::parseDecimal(value, kLongestDebounce);
            if (!reports || *reports == 0) {
                error_ = "bad debounce '" + value + "': use 1-" + std::to_string(kLongestDebounce) + " status reports";
                return false;
            }
            board.inputs.debounce = static_cast<int>(*reports);
        } else if (key.rfind("output", 0) == 0 || key.rfind("input", 0) == 0) {
            const bool output = key[0] == 'o';
            const auto channel = board::parseDecimal(key.substr(output ? 6 : 5), 16);
            if (!channel || *channel == 0) {
                error_ = "unknown key '" + key + "' in [board " + board.key + "]: channels are 1-16";
                return false;
            }
            (output ? board.outputNames : board.inputNames)[*channel - 1] = value;
        } else {
            error_ = "unknown key '" + key + "' in [board " + board.key + "]";
            return false;
        }
        return true;
    }

    bool checkAliases()
    {
        for (std::size_t i = 0; i < config_.boards.size(); ++i) {
            for (std::size_t j = 0; j < i; ++j) {
                const auto& a = config_.boards[i];
                const auto& b = config_.boards[j];
                if (!a.alias.empty() && a.alias == b.alias) {
                    line_ = a.line;
                    error_ = "alias '" + a.alias + "' is used twice (also by [board " + b.key + "] on line "
                             + std::to_string(b.line) + ")";
                    return false;
                }
            }
        }
        return true;
    }

    bool checkModbus()
    {
        for (std::size_t i = 0; i < config_.boards.size(); ++i) {
            for (std::size_t j = 0; j < i; ++j) {
                const auto& a = config_.boards[i];
                const auto& b = config_.boards[j];
                if (a.modbusUnit != 0 && a.modbusUnit == b.modbusUnit) {
                    line_ = a.line;
                    error_ = "modbus_unit " + std::to_string(a.modbusUnit) + " is used twice (also by [board " + b.key
                             + "] on line " + std::to_string(b.line) + ")";
                    return false;
                }
            }
        }
        const auto& modbus = config_.modbus;
        if (modbus.enabled && modbus.allow.empty() && !listensOnLoopback(modbus.address)) {
            line_ = modbusLine_;
            error_ = "listening for Modbus on " + modbus.address
                     + " needs allow = the networks of the clients (e.g. 10.0.0.0/8), or listen on 127.0.0.1";
            return false;
        }
        return true;
    }

    std::string file_;
    int modbusLine_ = 0;
    int line_ = 0;
    std::string section_;
    std::set<std::string> seenSections_;
    std::set<std::string> keysSeen_;
    std::string error_;
    Config config_;
};

}  // namespace

std::optional<std::pair<std::string, int>> parseListenAddress(const std::string& text)
{
    std::string host;
    std::string port;
    if (!text.empty() && text.front() == '[') {
        const auto close = text.find(']');
        if (close == std::string::npos || close + 1 >= text.size() || text[close + 1] != ':')
            return std::nullopt;
        host = text.substr(1, close - 1);
        port = text.substr(close + 2);
    } else {
        const auto colon = text.rfind(':');
        if (colon == std::string::npos || text.find(':') != colon)
            return std::nullopt;
        host = text.substr(0, colon);
        port = text.substr(colon + 1);
    }
    const auto number = board::parseDecimal(port, 65535);
    if (host.empty() || !number || *number == 0)
        return std::nullopt;
    return std::pair{host, static_cast<int>(*number)};
}

const BoardSettings* findBoardSettings(const std::vector<BoardSettings>& boards, const std::string& id,
                                       const std::string& serial, const std::string& port)
{
    for (const auto& settings : boards) {
        if (settings.key == id || (!serial.empty() && settings.key == serial) || (!port.empty() && settings.key == port))
            return &settings;
    }
    return nullptr;
}

ConfigResult parseConfig(const std::string& text, const std::string& fileName)
{
    return Parser(fileName).parse(text);
}

ConfigResult loadConfig(const std::string& path, bool mayBeMissing)
{
    std::error_code error;
    if (mayBeMissing && !std::filesystem::exists(path, error) && !error)
        return {Config{}, {}};
    std::ifstream in(path);
    if (!in)
        return {std::nullopt, path + ": cannot be read"};
    std::stringstream text;
    text << in.rdbuf();
    if (in.bad())
        return {std::nullopt, path + ": cannot be read"};
    return parseConfig(text.str(), path);
}

}  // namespace service
