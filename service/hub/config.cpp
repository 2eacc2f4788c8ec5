/*
 * Turns the text of an INI-like configuration into a `Config`, or into a single message that names
 * the file and line where reading stopped. `loadConfig` reads the file and hands its text to
 * `parseConfig`, which gives each text a fresh `Parser`. The parser goes line by line: a header
 * sets the current section, and each `key = value` is handed to that section's own method, which
 * checks the value before storing it. Rules that span several keys or sections wait until the last
 * line has been read, because keys and sections may come in any order. The first error ends the
 * parse, and no partly filled `Config` is returned with it.
 */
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
// Silence of a day is not a timeout any more but an outage someone has noticed.
constexpr std::uint64_t kLongestSilenceSeconds = 86'400;
// A week: beyond that a longest on-time protects nothing a person would not see first.
constexpr std::uint64_t kLongestOnMs = 604'800'000;
// A minute of dead time between two outputs of a group is already far beyond any contactor's.
constexpr std::uint64_t kLongestInterlockGapMs = 60'000;

// "1,2" or "1 2" or "1-3": the channels of one word list.
board::Parsed<std::vector<int>> channelWords(const std::string& value)
{
    std::string text = value;
    // With commas turned into blanks one split serves both notations, and since `>>` skips runs of
    // blanks, "1, 3-4" gives the words "1" and "3-4". Ranges and bad words are left to
    // `parseChannelList`, whose error text the caller puts into its own message.
    std::replace(text.begin(), text.end(), ',', ' ');
    std::istringstream list(text);
    std::vector<std::string> words;
    for (std::string word; list >> word;)
        words.push_back(word);
    return board::parseChannelList(words);
}

// Strips the carriage return as well, so files with Windows line ends parse alike: `getline`
// removes only the newline. Text of nothing but blanks comes back empty, which `parse` treats as a
// blank line.
std::string trimmed(const std::string& text)
{
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos)
        return {};
    const auto last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

// Ignores case. Any other word, the empty one included, gives no value rather than false, so that
// the caller can refuse it with a message of its own.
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
    // Emptiness is tested first because `front` and `back` must not be called on an empty string.
    if (topic.empty() || topic.front() == '/' || topic.back() == '/' || topic.find("//") != std::string::npos)
        return false;
    return topic.find_first_of("+#") == std::string::npos;
}

// Holds the state of one pass over one text: the current line and section, what was seen so far,
// and the `Config` being filled. Every step returns false after setting `error_`, and `parse` then
// combines that with `line_` into the result. Nothing is reset between calls, so one object serves
// one text.
class Parser {
public:
    // The name is only put in front of error messages; the file itself is not opened here.
    explicit Parser(std::string fileName) : file_(std::move(fileName)) {}

    ConfigResult parse(const std::string& text)
    {
        std::istringstream in(text);
        std::string raw;
        while (std::getline(in, raw)) {
            ++line_;
            const std::string content = trimmed(raw);
            // A comment mark counts only at the start of a line. In `name = Pump #2` the rest
            // belongs to the value, so a comment cannot follow a value on its line.
            if (content.empty() || content[0] == '#' || content[0] == ';')
                continue;
            if (content.front() == '[') {
                if (!section(content))
                    return fail();
                continue;
            }
            // The first = separates key and value, so a value may itself contain more of them.
            const auto equals = content.find('=');
            if (equals == std::string::npos) {
                error_ = "expected key = value, found '" + content + "'";
                return fail();
            }
            if (!entry(trimmed(content.substr(0, equals)), trimmed(content.substr(equals + 1))))
                return fail();
        }
        // These rules need the complete configuration: `allow` may follow `listen`, and [safety]
        // may follow the boards that depend on it. By now `line_` stands at the last line, so each
        // check moves it to the entry at fault before it fails.
        if (!checkAliases() || !checkModbus() || !checkSafety())
            return fail();
        return {config_, {}};
    }

private:
    // Needs `error_` and `line_` set beforehand. The result reads like "relays.conf:12: unknown
    // key 'x' in [http]".
    ConfigResult fail() const { return {std::nullopt, file_ + ":" + std::to_string(line_) + ": " + error_}; }

    bool section(const std::string& header)
    {
        // A lone "[" fails here too, as its last character is not a closing bracket. What passes
        // therefore has at least two characters, and the `size() - 2` below cannot wrap around.
        if (header.back() != ']') {
            error_ = "a section header ends with ]";
            return false;
        }
        const std::string name = trimmed(header.substr(1, header.size() - 2));
        if (name == "mqtt" || name == "http" || name == "modbus" || name == "safety") {
            // The four fixed sections may each appear once; `insert` reports through `second`
            // whether the name was new. Board sections are not entered here, since there may be
            // many, and are compared by key instead.
            if (!seenSections_.insert(name).second) {
                error_ = "section [" + name + "] appears twice";
                return false;
            }
            section_ = name;
            return true;
        }
        // The blank after "board" is required, so [boards x] is unknown. As `name` is already
        // trimmed, [board ] has shrunk to "board" and fails the size test, which means that a
        // board section always has a key that is not empty.
        if (name.rfind("board", 0) == 0 && name.size() > 5 && (name[5] == ' ' || name[5] == '\t')) {
            BoardSettings board;
            board.key = trimmed(name.substr(5));
            // Kept so that a clash found later can point to this section's header.
            board.line = line_;
            for (const auto& other : config_.boards) {
                if (other.key == board.key) {
                    error_ = "[board " + board.key + "] appears twice (also on line " + std::to_string(other.line) + ")";
                    return false;
                }
            }
            config_.boards.push_back(board);
            // The entries that follow go to `config_.boards.back()`, so the new board has to stay
            // the last element for as long as its section lasts.
            section_ = "board";
            return true;
        }
        error_ = "unknown section [" + name + "]: use [mqtt], [http], [modbus], [safety] or [board <id, serial or port>]";
        return false;
    }

    // Checks what holds for a key in any section, then passes it to the method of the current one.
    // The value may be empty; whether that is acceptable is decided there.
    bool entry(const std::string& key, const std::string& value)
    {
        if (section_.empty()) {
            error_ = "'" + key + "' comes before any section";
            return false;
        }
        // A key given twice is a mistake in one place or the other; neither silently wins.
        const std::string where = section_ == "board" ? "board " + config_.boards.back().key : section_;
        // The section is part of the remembered text, so two boards may each have a `name`. The
        // newline keeps the two parts apart without ambiguity, because neither can contain one
        // when the input is read line by line.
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
        if (section_ == "safety")
            return safetyEntry(key, value);
        return boardEntry(config_.boards.back(), key, value);
    }

    // A broker counts as configured once `url` has been accepted: that is what sets `enabled`
    // here, and `checkSafety` relies on it for `broker_timeout`. The other keys are stored whether
    // or not there is a url.
    bool mqttEntry(const std::string& key, const std::string& value)
    {
        auto& mqtt = config_.mqtt;
        if (key == "url") {
            std::string rest;
            // The scheme decides on TLS and sets the default port, which an explicit port further
            // down replaces.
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
            // The last colon starts a port only when no ] follows it. In [::1]:1884 the last colon
            // comes after the bracket and gives port 1884; in [::1] it lies inside the address, so
            // the default port stays.
            if (colon != std::string::npos && rest.find(']', colon) == std::string::npos) {
                const auto port = board::parseDecimal(rest.substr(colon + 1), 65535);
                if (!port || *port == 0) {
                    error_ = "bad port in url '" + value + "'";
                    return false;
                }
                mqtt.port = static_cast<int>(*port);
                host = rest.substr(0, colon);
            }
            // The brackets only delimit an IPv6 address within the url: [::1] is stored as ::1.
            if (host.size() > 2 && host.front() == '[' && host.back() == ']')
                host = host.substr(1, host.size() - 2);
            // The @ is refused so that credentials cannot be given in the url; the user name and
            // the password file have keys of their own.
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
            // An empty id is refused here, so leaving the key out is the way to keep the default.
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
            // Tests whether the word was understood, not whether it was false: `discovery = false`
            // holds a value and passes.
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

    // `listen = off` switches the server off and leaves address and port as they were. Both
    // entries that list words split them at commas or blanks.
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
            // An empty list is accepted here and adds no host, unlike `allow` in [modbus], which
            // must name at least one network.
            std::string words = value;
            std::replace(words.begin(), words.end(), ',', ' ');
            std::istringstream list(words);
            std::string word;
            while (list >> word) {
                // A name or an address as a Host header gives it, without a port (the listening one is added).
                const bool fits = std::all_of(word.begin(), word.end(), [](char c) {
                    // The cast matters: `isalnum` is undefined for negative values, which a plain
                    // `char` can hold for bytes beyond ASCII.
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

    // Only the form of each value is checked here. Whether the address needs an `allow` list is
    // decided in `checkModbus`, once both keys had their chance to appear.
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
            // Done before the address is stored, so that the loopback test in `checkModbus` sees a
            // numeric address and not a name.
            if (text::equalsIgnoringCase(address->first, "localhost"))
                address->first = "127.0.0.1";
            modbus.enabled = true;
            modbus.address = address->first;
            modbus.port = address->second;
            // Remembered for `checkModbus`, which may find only at the end of the text that this
            // address needs an `allow` list.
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
            // Reached with an empty list when the value held nothing but blanks and commas. It is
            // reported instead of being taken for a missing key.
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

    // Both keys are times in seconds and share one path; `heartbeat` selects the lower bound, the
    // wording of the error and the field to fill. The line is stored along with the value so that
    // a later check can point to it.
    bool safetyEntry(const std::string& key, const std::string& value)
    {
        auto& safety = config_.safety;
        const bool heartbeat = key == "heartbeat_timeout";
        if (!heartbeat && key != "broker_timeout") {
            error_ = "unknown key '" + key + "' in [safety]";
            return false;
        }
        const auto seconds = board::parseDecimal(value, kLongestSilenceSeconds);
        // A broker away for no time at all would trip at every start, before the first connection.
        if (!seconds || (!heartbeat && *seconds == 0)) {
            error_ = "bad " + key + " '" + value + "': use " + (heartbeat ? "0" : "1") + "-"
                     + std::to_string(kLongestSilenceSeconds) + " seconds" + (heartbeat ? " (0: no heartbeat)" : ", or leave it out");
            return false;
        }
        (heartbeat ? safety.heartbeatTimeout : safety.brokerTimeout) = std::chrono::seconds(*seconds);
        (heartbeat ? safety.heartbeatLine : safety.brokerLine) = line_;
        return true;
    }

    // Stores a board's protective settings one by one. How they fit together, and whether [safety]
    // provides the timeout they need, is left to `checkSafety`, since the keys may come in any
    // order.
    bool boardSafetyEntry(BoardSettings& board, const std::string& key, const std::string& value)
    {
        auto& safety = board.safety;
        if (key == "safe_state") {
            const auto mask = board::parseMask(value);
            if (!mask) {
                error_ = "bad safe_state '" + value + "': " + mask.error;
                return false;
            }
            safety.safeState = *mask.value;
            safety.safeStateLine = line_;
        } else if (key == "on_silence") {
            // The policy words must match exactly, in lower case, unlike the true and false words
            // that `parseBool` accepts.
            if (value == "keep")
                safety.onSilence = SilencePolicy::Keep;
            else if (value == "safe")
                safety.onSilence = SilencePolicy::Safe;
            else {
                error_ = "bad on_silence '" + value + "': use keep or safe";
                return false;
            }
            safety.onSilenceLine = line_;
        } else if (key.rfind("max_on.", 0) == 0) {
            // What follows "max_on." is the output number, counted from 1, while the array counts
            // from 0: `max_on.3 = 5000` puts 5000 ms into `maxOn[2]`.
            const auto channel = board::parseChannel(key.substr(7));
            if (!channel) {
                error_ = "bad key '" + key + "' in [board " + board.key + "]: max_on.N takes an output 1-16";
                return false;
            }
            const auto ms = board::parseDecimal(value, kLongestOnMs);
            // Zero is refused, so an output without a limit is written by leaving the key out, not
            // by 0.
            if (!ms || *ms == 0) {
                error_ = "bad " + key + " '" + value + "': use 1-" + std::to_string(kLongestOnMs) + " ms";
                return false;
            }
            safety.maxOn[static_cast<std::size_t>(*channel.value - 1)] = std::chrono::milliseconds(*ms);
        } else if (key == "interlock") {
            return interlockEntry(safety, value);
        } else if (key == "interlock_gap_ms") {
            const auto ms = board::parseDecimal(value, kLongestInterlockGapMs);
            // Here 0 is a valid value, so only a number that does not parse or exceeds the limit
            // is refused.
            if (!ms) {
                error_ = "bad interlock_gap_ms '" + value + "': use 0-" + std::to_string(kLongestInterlockGapMs) + " ms";
                return false;
            }
            safety.interlockGap = std::chrono::milliseconds(*ms);
        } else {
            error_ = "unknown key '" + key + "' in [board " + board.key + "]";
            return false;
        }
        return true;
    }

    // Stores each group as a mask with bit k - 1 for output k, in the order given. "1,2;3-4" gives
    // 0x0003 and 0x000C. An output may belong to one group only, which `taken` tracks across the
    // groups.
    bool interlockEntry(BoardSafety& safety, const std::string& value)
    {
        std::uint16_t taken = 0;
        std::istringstream groups(value);
        // A closing semicolon is harmless, because `getline` yields no further group after it. An
        // empty group between two semicolons does come through and is refused below.
        for (std::string group; std::getline(groups, group, ';');) {
            const auto channels = channelWords(group);
            if (!channels) {
                error_ = "bad interlock '" + value + "': " + channels.error;
                return false;
            }
            if (channels.value->size() < 2) {
                error_ = "bad interlock '" + value + "': a group holds two outputs or more, separated by commas; groups are separated by ;";
                return false;
            }
            std::uint16_t mask = 0;
            for (const int k : *channels.value)
                mask = static_cast<std::uint16_t>(mask | (1u << (k - 1)));
            // For "1,2;2,3" the second mask 0x0006 meets 0x0003 from the first group in bit 1, so
            // the message names output 2. The test has to come before the mask is added to
            // `taken`, or each group would clash with itself.
            if (mask & taken) {
                error_ = "bad interlock '" + value + "': output " + board::formatChannels(mask & taken, ",") + " is in two groups";
                return false;
            }
            taken = static_cast<std::uint16_t>(taken | mask);
            safety.interlocks.push_back(mask);
        }
        // An empty value yields no group at all, so the loop never runs and this is what reports
        // it.
        if (safety.interlocks.empty()) {
            error_ = "bad interlock '" + value + "': no group given";
            return false;
        }
        return true;
    }

    // `board` is the section opened last. The protective keys are passed on first; the numbered
    // name keys are matched by prefix and come last, after the fixed names.
    bool boardEntry(BoardSettings& board, const std::string& key, const std::string& value)
    {
        if (key == "safe_state" || key == "on_silence" || key == "interlock" || key == "interlock_gap_ms"
            || key.rfind("max_on.", 0) == 0)
            return boardSafetyEntry(board, key, value);
        if (key == "alias") {
            // An alias that would have to be altered to become an id is refused, not silently
            // changed, so the board is known by exactly what was written.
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
            // Zero is refused because `checkModbus` reads a unit of 0 as none assigned.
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
            // Starts from nothing, so the mask holds exactly the channels listed: "1,3" sets bits
            // 0 and 2, which is 5.
            board.inputs.invert = 0;
            for (const int k : *channels.value)
                board.inputs.invert = static_cast<std::uint16_t>(board.inputs.invert | (1u << (k - 1)));
        } else if (key == "debounce") {
            const auto reports = board::parseDecimal(value, kLongestDebounce);
            // At least one report is needed. The limit is a number of status reports, not a time.
            if (!reports || *reports == 0) {
                error_ = "bad debounce '" + value + "': use 1-" + std::to_string(kLongestDebounce) + " status reports";
                return false;
            }
            board.inputs.debounce = static_cast<int>(*reports);
        } else if (key.rfind("output", 0) == 0 || key.rfind("input", 0) == 0) {
            const bool output = key[0] == 'o';
            // Drops the 6 letters of "output" or the 5 of "input" and reads the rest as the
            // channel, so `output16` fills element 15. A key such as `outputs` also gets here, and
            // fails because "s" is no number.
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

    // Compares each section with those before it, so `a` is the later of the two: the error is
    // placed at its header and mentions the earlier one. Boards without an alias do not clash.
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
                // Any number of boards may go without a unit; only equal units other than 0 clash.
                if (a.modbusUnit != 0 && a.modbusUnit == b.modbusUnit) {
                    line_ = a.line;
                    error_ = "modbus_unit " + std::to_string(a.modbusUnit) + " is used twice (also by [board " + b.key
                             + "] on line " + std::to_string(b.line) + ")";
                    return false;
                }
            }
        }
        const auto& modbus = config_.modbus;
        // Loopback serves only clients on the same machine and may do without a list. Any other
        // address needs at least one network, so that opening Modbus to others is a stated choice.
        if (modbus.enabled && modbus.allow.empty() && !listensOnLoopback(modbus.address)) {
            line_ = modbusLine_;
            error_ = "listening for Modbus on " + modbus.address
                     + " needs allow = the networks of the clients (e.g. 10.0.0.0/8), or listen on 127.0.0.1";
            return false;
        }
        return true;
    }

    // Checks the safety settings against each other and against the broker, with `line_` set to
    // the entry that would have to change.
    bool checkSafety()
    {
        const auto& safety = config_.safety;
        // Without a url there is no connection whose absence could be timed.
        if (safety.brokerTimeout.count() > 0 && !config_.mqtt.enabled) {
            line_ = safety.brokerLine;
            error_ = "broker_timeout needs a broker: set [mqtt] url, or leave broker_timeout out";
            return false;
        }
        for (const auto& board : config_.boards) {
            const auto& own = board.safety;
            for (const auto group : own.interlocks) {
                const auto both = static_cast<std::uint16_t>(own.safeState & group);
                // Clearing the lowest set bit leaves something only when two or more are set. A
                // safe state of 0x0003 with the group 0x0003 gives 3 & 2 = 2 and is refused; with
                // the group 0x0006 the common part is 2, and 2 & 1 = 0 passes.
                if (both & (both - 1)) {
                    line_ = own.safeStateLine;
                    error_ = "safe_state " + board::formatMask(own.safeState) + " switches on outputs " + board::formatChannels(both, ",")
                             + ", which are interlocked";
                    return false;
                }
            }
            // Either timeout is enough. Both are global, so one setting in [safety] serves all
            // boards with this policy.
            if (own.onSilence == SilencePolicy::Safe && safety.heartbeatTimeout.count() == 0 && safety.brokerTimeout.count() == 0) {
                line_ = own.onSilenceLine;
                error_ = "on_silence = safe needs heartbeat_timeout or broker_timeout in [safety]: nothing would ever count as silence";
                return false;
            }
        }
        return true;
    }

    std::string file_;
    int modbusLine_ = 0;
    // Counts from 1 while reading, as `parse` increments it before looking at a line. The final
    // checks overwrite it with the line they want reported.
    int line_ = 0;
    // Empty until the first header. It is "board" for every board section; which board is meant
    // follows from the last element of `config_.boards`.
    std::string section_;
    std::set<std::string> seenSections_;
    std::set<std::string> keysSeen_;
    std::string error_;
    Config config_;
};

}  // namespace

// Splits "host:port" and expects an IPv6 address in brackets, which are not part of the returned
// host. The host is not checked beyond being present, so names pass, and the callers replace
// localhost themselves.
std::optional<std::pair<std::string, int>> parseListenAddress(const std::string& text)
{
    std::string host;
    std::string port;
    if (!text.empty() && text.front() == '[') {
        const auto close = text.find(']');
        // The length is tested before the character after the bracket is read. For "[::1]:8016"
        // the bracket is at 4 and the colon at 5, so the host is "::1" and the port starts at 6.
        if (close == std::string::npos || close + 1 >= text.size() || text[close + 1] != ':')
            return std::nullopt;
        host = text.substr(1, close - 1);
        port = text.substr(close + 2);
    } else {
        const auto colon = text.rfind(':');
        // A second colon means an IPv6 address without brackets, where the port could not be told
        // from the address, so "::1:8016" is refused.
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

// Matches a section's key against the id, the serial number and the port alike. Sections are tried
// in the order of the configuration and the first match wins, so an earlier one that names the
// port goes before a later one that names the id. The pointer refers into `boards` and holds only
// while that vector is unchanged.
const BoardSettings* findBoardSettings(const std::vector<BoardSettings>& boards, const std::string& id,
                                       const std::string& serial, const std::string& port)
{
    for (const auto& settings : boards) {
        // A board without a serial number or port passes an empty string for it, which must not
        // count as a match.
        if (settings.key == id || (!serial.empty() && settings.key == serial) || (!port.empty() && settings.key == port))
            return &settings;
    }
    return nullptr;
}

ConfigResult parseConfig(const std::string& text, const std::string& fileName)
{
    return Parser(fileName).parse(text);
}

// With `mayBeMissing`, an absent file means the default settings; otherwise it is an error like
// any other unreadable file.
ConfigResult loadConfig(const std::string& path, bool mayBeMissing)
{
    std::error_code error;
    // The defaults apply only when the file is known to be absent. If its presence cannot be
    // determined, `error` is set and the attempt to open it below decides.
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
