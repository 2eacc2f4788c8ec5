/*
 * Mirrors the hub's boards to an MQTT broker and turns messages from command topics into calls on
 * the hub. Hub signals lead to publishBoard, which compares a board with what published_ says was
 * last sent and sends what differs; a new connection or an arriving board forces everything out.
 * Retained messages for current state go through retain, which also notes topic and owner in
 * retained_, so that clearUnused can take them off the broker once the configuration no longer
 * uses them. Incoming messages pass through onMessage, whose checks run in a fixed order before a
 * command reaches the hub. connected_ gates publishing: onConnected sets it before publishing, and
 * stop clears it before the client shuts down.
 */
#include "service/mqtt/mqtt_bridge.h"

#include "core/board_json.h"
#include "core/command_text.h"
#include "core/json_text.h"
#include "core/text.h"
#include "service/hub/log.h"

#include <QTimer>

#include <algorithm>
#include <cstdio>

namespace service {
namespace {

// Empty parts are kept: "a//b" gives "a", "" and "b", and an empty text gives one empty part. The
// result therefore has at least one element, which onMessage relies on when it takes parts[0]
// without a check.
std::vector<std::string> split(const std::string& text, char separator)
{
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        const auto end = text.find(separator, start);
        parts.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos)
            return parts;
        start = end + 1;
    }
}

// Pads channel numbers 1 to 9 with a zero, so 3 becomes "03" and 12 stays "12". The results are
// part of the component keys and unique ids in discoveryMessage, so another format would make Home
// Assistant see new entities.
std::string two(int k)
{
    std::string digits = std::to_string(k);
    if (k < 10)
        digits.insert(digits.begin(), '0');
    return digits;
}

// Drops white space at both ends, so that "ON" followed by a line break still reads as ON. A
// payload of blanks alone becomes an empty string here.
std::string trimmedPayload(const QByteArray& payload)
{
    return payload.trimmed().toStdString();
}

// Longer payloads are no command of ours; the client drops them before copying them.
constexpr std::size_t kMostCommandBytes = 256;
// Commands for other machines' boards are told about at most this often.
constexpr int kForeignWindowMs = 60'000;
// How many different board ids a summary of foreign commands names.
constexpr std::size_t kForeignExamples = 3;
// Home Assistant's announcements within this time of a republishing are merged into one more at its end.
constexpr int kRepublishWindowMs = 10'000;
// A republishing waits while the broker has this many of our messages still to take.
constexpr std::size_t kMostQueuedToRepublish = 1000;

}  // namespace

MqttBridge::MqttBridge(BoardHub& hub, const MqttSettings& settings, MqttClient::Options client, const std::string& stateDirectory,
                       QObject* parent)
    : QObject(parent), hub_(hub), settings_(settings), client_([&] {
          // The will shares its topic with the "online" of publishAll: when the connection breaks
          // without a regular disconnect, the broker itself publishes "offline" there. It has to
          // be in the options before client_ is built from them.
          client.willTopic = settings.baseTopic + "/bridge/status";
          client.willPayload = "offline";
          client.mostPayloadBytes = kMostCommandBytes;
          return client;
      }()),
      retained_(stateDirectory)
{
    // Repeats for as long as foreign commands keep coming; tellForeignCommands stops it after a
    // minute without one.
    foreignWindow_.setInterval(kForeignWindowMs);
    connect(&foreignWindow_, &QTimer::timeout, this, &MqttBridge::tellForeignCommands);
    republishWindow_.setSingleShot(true);
    republishWindow_.setInterval(kRepublishWindowMs);
    connect(&republishWindow_, &QTimer::timeout, this, [this] {
        // A quiet window ends here without starting another, so the next announcement is answered
        // at once instead of being merged.
        if (mergedAnnouncements_ == 0 && !republishDeferred_)
            return;
        if (mergedAnnouncements_ > 0)
            log::info("Home Assistant announced itself " + std::to_string(mergedAnnouncements_)
                      + " more times: publishing everything again once for them");
        // Zeroed first because republish opens a new window, whose announcements are counted
        // afresh. If republish has to wait for the broker, republishDeferred_ brings the timer
        // back here after that window for another try.
        mergedAnnouncements_ = 0;
        republish();
    });
    // Only the topic and the size are known here, so this sorts by topic in the same order as
    // onMessage: heartbeat, topics outside the base, boards of other machines, and last a warning
    // for a board of ours.
    connect(&client_, &MqttClient::tooLarge, this, [this](const QString& qTopic, qint64 bytes) {
        const std::string topic = qTopic.toStdString();
        const std::string prefix = settings_.baseTopic + "/";
        if (topic == heartbeatTopic())
            return hub_.heartbeat();  // any message is one; what it says is not read
        if (topic.rfind(prefix, 0) != 0)
            return;  // not a command topic (Home Assistant's status, say): nothing of ours
        // The id runs from the prefix to the next slash: with the prefix "b/", the topic
        // "b/X1/reset" gives "X1". Without another slash the length is huge and substr stops at
        // the end of the topic.
        const std::string id = topic.substr(prefix.size(), topic.find('/', prefix.size()) - prefix.size());
        if (!hub_.find(id))
            return foreignCommand(id);
        ignore(topic, "a payload of " + std::to_string(bytes) + " bytes is no command (at most "
                          + std::to_string(kMostCommandBytes) + ")");
    });
    connect(&client_, &MqttClient::connected, this, &MqttBridge::onConnected);
    connect(&client_, &MqttClient::connectionLost, this, [this](const QString& why, int retrySeconds) {
        const std::string again = "; trying again in " + std::to_string(retrySeconds) + " s";
        // connected_ still holds the state before this signal, which tells a lost connection from
        // another failed attempt. It must be read before it is cleared below.
        if (connected_)
            log::warning("lost the MQTT broker: " + why.toStdString() + again);
        else
            log::warning("cannot reach the MQTT broker: " + why.toStdString() + again);
        connected_ = false;
        hub_.brokerConnected(false);
    });
    connect(&client_, &MqttClient::message, this, &MqttBridge::onMessage);
    connect(&hub_, &BoardHub::stateChanged, this, [this](const QString& id) {
        if (const auto* board = hub_.find(id.toStdString()))
            publishBoard(*board, false);
    });
    connect(&hub_, &BoardHub::inputChanged, this, [this](const QString& id, int channel, bool rising, const QString& time) {
        const auto* board = hub_.find(id.toStdString());
        if (!board || !connected_)
            return;  // an edge is news only now: nothing to say later
        // Sent unretained and past retain(): a later subscriber must not take an old edge for a
        // new one, and retained_ has nothing to clear up for it.
        client_.publish(topic(*board, "input/" + std::to_string(channel) + "/event"),
                        json::Object().add("event", rising ? "rising" : "falling").add("time", time.toStdString()).str(), false);
    });
    connect(&hub_, &BoardHub::tripChanged, this, [this](const QString& id) {
        if (const auto* board = hub_.find(id.toStdString()))
            publishBoard(*board, false);
    });
    connect(&hub_, &BoardHub::timerChanged, this, [this](const QString& id) {
        if (const auto* board = hub_.find(id.toStdString()))
            publishBoard(*board, false);
    });
    // Goes through all boards without forcing: those whose values match what was last published
    // send nothing.
    connect(&hub_, &BoardHub::boardsChanged, this, [this] {
        for (const auto* board : hub_.boards())
            publishBoard(*board, false);
    });
    // A board that arrives gets all of its topics again.
    connect(&hub_, &BoardHub::boardArrived, this, [this](const QString& id) {
        if (const auto* board = hub_.find(id.toStdString()))
            publishBoard(*board, true);
    });
}

// Publishing does not begin here but in onConnected, once the client reports a connection.
board::Failure MqttBridge::start()
{
    return client_.start();
}

void MqttBridge::stop(std::chrono::milliseconds patience, std::function<void()> done)
{
    // Saved directly and not through scheduleSave, whose write waits for another turn of the event
    // loop that may not come once the service is stopping.
    if (const auto failure = retained_.save())
        log::warning("cannot keep the list of retained topics: " + failure.message);
    if (connected_) {
        // A stopped service bridges no board: each one's availability says so before the bridge's.
        for (const auto* board : hub_.boards())
            client_.publish(topic(*board, "availability"), "offline", true);
        // A broker discards the will on a regular disconnect, so the same "offline" has to be
        // published explicitly.
        client_.publish(settings_.baseTopic + "/bridge/status", "offline", true);
    }
    // Cleared before the client stops: a hub signal that arrives while the client is still
    // finishing could otherwise publish "online" after the "offline" above.
    connected_ = false;
    client_.stop(patience, std::move(done));
}

// Has the shape of a board topic without a command, so both message handlers compare with it
// before they read an id; otherwise "heartbeat" would count as a board of another machine.
std::string MqttBridge::heartbeatTopic() const
{
    return settings_.baseTopic + "/heartbeat";
}

// Uses board.id, which follows the alias, whereas discoveryTopic uses ownId. A new alias thus
// moves these topics, and stillUsed has to recognise the old ones.
std::string MqttBridge::topic(const BoardRecord& board, const std::string& rest) const
{
    return settings_.baseTopic + "/" + board.id + "/" + rest;
}

void MqttBridge::onConnected()
{
    log::info("connected to the MQTT broker");
    // Set before publishAll, since publishBoard returns at once while this is false. watched_ must
    // likewise be emptied before it, or publishBoard would take the discovery topics for
    // subscribed and miss a deletion.
    connected_ = true;
    hub_.brokerConnected(true);
    watched_.clear();  // a clean session: subscriptions start anew
    const std::string base = settings_.baseTopic;
    // The "+" stands for one level, so commands for boards on other machines arrive too, and
    // onMessage sorts them out by id. The patterns match its command branches: a new command needs
    // an entry in both places.
    for (const char* pattern :
         {"/+/output/+/set", "/+/output/+/pulse", "/+/input/+/count/set", "/+/reset", "/+/timer/set", "/+/timer/stop"})
        client_.subscribe(base + pattern);
    client_.subscribe(heartbeatTopic());
    if (settings_.discovery)
        client_.subscribe(settings_.discoveryPrefix + "/status");
    // Works on the noted topics, which can include some from before a change of alias, base topic
    // or discovery setting, and empties those before the current ones are published.
    clearUnused();
    publishAll();
}

// Publishes a retained message and remembers whose it is. The owner is noted by ownId, serial
// number and port, not by the alias, so that the board's settings can still be found after the
// alias changes. A null owner marks the bridge's own status topic and leaves the id empty, which
// stillUsed tests for.
void MqttBridge::retain(const std::string& topic, const std::string& payload, const BoardRecord* owner)
{
    client_.publish(topic, payload, true);
    RetainedTopics::Owner who;
    if (owner)
        who = {owner->ownId, owner->device.serialNumber, owner->device.port};
    retained_.note(topic, who);
    scheduleSave();
}

// Does nothing when the list has no unsaved change or a write is already queued, so a run of
// retain calls leads to one write.
void MqttBridge::scheduleSave()
{
    if (!retained_.unsaved() || saveScheduled_)
        return;
    // Everything a connection publishes at once goes into one write.
    saveScheduled_ = true;
    // With zero delay this runs once control is back in the event loop, after the whole publishing
    // run. The flag is cleared first, so a topic noted later can queue a new write.
    QTimer::singleShot(0, this, [this] {
        saveScheduled_ = false;
        if (const auto failure = retained_.save())
            log::warning("cannot keep the list of retained topics: " + failure.message);
    });
}

// With the prefix "ha" and the ownId "X1" this is "ha/device/vantrel16_X1/config". The alias plays
// no part, so renaming a board does not announce a second device.
std::string MqttBridge::discoveryTopic(const std::string& ownId) const
{
    return settings_.discoveryPrefix + "/device/vantrel16_" + ownId + "/config";
}

// Three things must hold: discovery is on for the bridge, the board's settings do not turn it off
// (a board without settings counts as on), and the announcement was not deleted in Home Assistant
// during this run.
bool MqttBridge::announces(const BoardRecord& board) const
{
    const auto* settings = hub_.settingsOf(board.id);
    return settings_.discovery && (!settings || settings->discovery) && !withdrawn_.count(discoveryTopic(board.ownId));
}

// Judges by the configuration and not by which boards are present, so an unplugged board keeps its
// topics. If board "A1" has the alias "pump", "base/pump/state" is still used, while
// "base/A1/state" from before the alias is not.
bool MqttBridge::stillUsed(const std::string& topic, const RetainedTopics::Owner& owner) const
{
    // An empty id means the bridge's own topic. After a change of the base topic the old status no
    // longer matches and is cleared.
    if (owner.id.empty())
        return topic == settings_.baseTopic + "/bridge/status";
    const auto* settings = findBoardSettings(hub_.config().boards, owner.id, owner.serial, owner.port);
    const std::string id = settings && !settings->alias.empty() ? settings->alias : owner.id;
    // The slash after the id matters: without it, topics of "A10" would pass as those of "A1".
    if (topic.rfind(settings_.baseTopic + "/" + id + "/", 0) == 0)
        return true;
    return topic == discoveryTopic(owner.id) && settings_.discovery && (!settings || settings->discovery);
}

void MqttBridge::clearUnused()
{
    // Collected first and removed afterwards, because forget changes the list that the loop above
    // it walks through.
    std::vector<std::string> unused;
    for (const auto& [topic, owner] : retained_.all()) {
        if (!stillUsed(topic, owner))
            unused.push_back(topic);
    }
    for (const auto& topic : unused) {
        client_.publish(topic, "", true);  // an empty retained message takes it off the broker
        retained_.forget(topic);
    }
    if (!unused.empty())
        log::info("took " + std::to_string(unused.size()) + " retained topics that are no longer used off the broker");
    scheduleSave();
}

// Handles an empty message on a watched discovery topic. It counts as a deletion only while the
// board is still announced, so a second empty message for the same topic finds no match and
// changes nothing.
void MqttBridge::discoveryCleared(const std::string& topic)
{
    for (const auto* board : hub_.boards()) {
        if (discoveryTopic(board->ownId) != topic || !announces(*board))
            continue;
        // From here on announces() is false for this board, so neither a reconnection nor Home
        // Assistant's next start makes publishBoard announce it again.
        withdrawn_.insert(topic);
        // The empty message has already taken the topic off the broker, so it is dropped from the
        // list without publishing anything.
        retained_.forget(topic);
        scheduleSave();
        log::info("Home Assistant deleted board " + board->id + "; it is announced again when the service restarts");
        return;
    }
}

void MqttBridge::publishAll()
{
    // Replaces the "offline" that the will or an earlier stop left on this topic; entities stay
    // unavailable in Home Assistant until it says "online".
    retain(settings_.baseTopic + "/bridge/status", "online", nullptr);
    for (const auto* board : hub_.boards())
        publishBoard(*board, true);
}

// Sends what differs from the last publication, or everything when `all` is set. Each section
// sends first and then records the value in published_, so a repeated hub signal without a change
// costs no message. A new topic needs its own remembered value, or it would go out with every
// signal.
void MqttBridge::publishBoard(const BoardRecord& board, bool all)
{
    if (!connected_)
        return;  // everything goes out again on connecting
    // Creates an entry for a board not published before. It is a reference, so the assignments
    // below update what the next call compares with.
    auto& published = published_[board.id];
    if (all || published.available != board.available) {
        retain(topic(board, "availability"), board.available ? "online" : "offline", &board);
        published.available = board.available;
    }
    if (announces(board) && (all || !published.discovered)) {
        // Watched so that a device deleted in Home Assistant is not brought back.
        const std::string discovery = discoveryTopic(board.ownId);
        // insert reports true the first time in a connection, so later announcements do not
        // subscribe again. The announcement published next comes back through this subscription,
        // and onMessage drops it because it is not empty.
        if (watched_.insert(discovery).second)
            client_.subscribe(discovery);
        retain(discovery, discoveryMessage(board), &board);
        published.discovered = true;
    }
    if (!board.state)
        published.state.reset();  // gone, or back and not reported yet: its first report says it all
    if (board.state && (all || published.state != board.state)) {
        // The channels whose topic says something else now: all of them when nothing was said yet.
        const bool known = published.state.has_value() && !all;
        // The XOR leaves the bits that differ: outputs 0x0005 before and 0x0004 now give 0x0001,
        // so channel 1 alone is sent. Without a known earlier state all 16 bits are set and each
        // channel goes out.
        const unsigned outputsChanged = known ? unsigned{published.state->outputs} ^ board.state->outputs : 0xFFFFu;
        const unsigned inputsChanged = known ? unsigned{published.state->inputs} ^ board.state->inputs : 0xFFFFu;
        for (int k = 1; k <= board::kChannelCount; ++k) {
            // Channel k is bit k - 1: channel 1 is 0x0001 and channel 16 is 0x8000.
            const unsigned bit = 1u << (k - 1);
            if (outputsChanged & bit)
                retain(topic(board, "output/" + std::to_string(k)), board.state->outputs & bit ? "ON" : "OFF", &board);
            if (inputsChanged & bit)
                retain(topic(board, "input/" + std::to_string(k)), board.state->inputs & bit ? "ON" : "OFF", &board);
        }
        // The whole state as one message, sent when any part of it differs, even if no output or
        // input bit changed.
        json::Object state;
        board::addStateFields(state, *board.state);
        state.add("id", board.id).add("name", board.name);
        board::addDeviceFields(state, board.device);
        retain(topic(board, "state"), state.str(), &board);
        published.state = board.state;
    }
    if (all || published.counts != board.counts) {
        for (std::size_t i = 0; i < board.counts.size(); ++i) {
            // The order of the tests matters: published.counts is dereferenced only after it is
            // known to hold a value.
            if (all || !published.counts || (*published.counts)[i] != board.counts[i])
                retain(topic(board, "input/" + std::to_string(i + 1) + "/count"), std::to_string(board.counts[i]), &board);
        }
        published.counts = board.counts;
    }
    const std::pair timer{board.timerRunning, board.timerPeriod};
    if (all || published.timer != timer) {
        retain(topic(board, "timer"), board::timerJson(board.timerRunning, board.timerPeriod), &board);
        published.timer = timer;
    }
    // The finished text is what gets compared, so any change that shows in the message is sent,
    // without a list of trip fields to keep up here.
    const std::string safety = tripJson(hub_.trip(board.id));
    if (all || published.safety != safety) {
        retain(topic(board, "safety"), safety, &board);
        published.safety = safety;
    }
}

// Builds one message that describes the device with a switch, an input sensor, a counter and an
// event entity per channel, and a reset button. Topics come from topic() and so follow the alias,
// while unique ids such as "vantrel16_X1_out03" are built on ownId and keep Home Assistant's
// history and settings through a rename.
std::string MqttBridge::discoveryMessage(const BoardRecord& board) const
{
    // Home Assistant knows the device and its entities by these: the alias only names the topics.
    const std::string object = "vantrel16_" + board.ownId;
    // With availability_mode "all" below, an entity is available only while both topics say
    // "online": the bridge's, which covers a lost service, and the board's own.
    std::vector<std::string> availability = {
        json::Object().add("topic", settings_.baseTopic + "/bridge/status").str(),
        json::Object().add("topic", topic(board, "availability")).str(),
    };
    // Nested objects are added as finished JSON with addRaw; add is for plain values.
    json::Object components;
    for (int k = 1; k <= board::kChannelCount; ++k) {
        const auto idx = static_cast<std::size_t>(k - 1);
        // With "optimistic" off, Home Assistant shows an output as switched when the state topic
        // says so, not when it sends the command. A refused command therefore leaves the switch as
        // it was.
        components.addRaw("out" + two(k), json::Object()
                                             .add("platform", "switch")
                                             .add("unique_id", object + "_out" + two(k))
                                             .add("name", board.outputNames[idx])
                                             .add("state_topic", topic(board, "output/" + std::to_string(k)))
                                             .add("command_topic", topic(board, "output/" + std::to_string(k) + "/set"))
                                             .add("payload_on", "ON")
                                             .add("payload_off", "OFF")
                                             .add("state_on", "ON")
                                             .add("state_off", "OFF")
                                             .add("optimistic", false)
                                             .str());
    }
    for (int k = 1; k <= board::kChannelCount; ++k) {
        const auto idx = static_cast<std::size_t>(k - 1);
        components.addRaw("in" + two(k), json::Object()
                                            .add("platform", "binary_sensor")
                                            .add("unique_id", object + "_in" + two(k))
                                            .add("name", board.inputNames[idx])
                                            .add("state_topic", topic(board, "input/" + std::to_string(k)))
                                            .add("payload_on", "ON")
                                            .add("payload_off", "OFF")
                                            .str());
    }
    // Counters and edges are for those who want them: Home Assistant shows them once enabled.
    for (int k = 1; k <= board::kChannelCount; ++k) {
        const auto idx = static_cast<std::size_t>(k - 1);
        // "total_increasing" makes Home Assistant take a drop as the start of a new count, so
        // resetting a counter to 0 is not recorded as a negative change.
        components.addRaw("cnt" + two(k), json::Object()
                                             .add("platform", "sensor")
                                             .add("unique_id", object + "_cnt" + two(k))
                                             .add("name", "Счётчик: " + board.inputNames[idx])
                                             .add("state_topic", topic(board, "input/" + std::to_string(k) + "/count"))
                                             .add("state_class", "total_increasing")
                                             .add("enabled_by_default", false)
                                             .str());
    }
    // The template turns a message such as {"event":"rising","time":...} into
    // {"event_type":"rising"}. The value must be one of those listed in event_types, so the two
    // words have to match what the inputChanged handler publishes.
    for (int k = 1; k <= board::kChannelCount; ++k) {
        const auto idx = static_cast<std::size_t>(k - 1);
        // Home Assistant reads the event's type from "event_type"; the topic says "event".
        components.addRaw("evt" + two(k), json::Object()
                                             .add("platform", "event")
                                             .add("unique_id", object + "_evt" + two(k))
                                             .add("name", "Фронты: " + board.inputNames[idx])
                                             .add("state_topic", topic(board, "input/" + std::to_string(k) + "/event"))
                                             .addRaw("event_types", json::array({json::quote("rising"), json::quote("falling")}))
                                             .add("value_template", "{\"event_type\": \"{{ value_json.event }}\"}")
                                             .add("enabled_by_default", false)
                                             .str());
    }
    // The press payload must not be empty: onMessage ignores empty messages before it looks at the
    // command.
    components.addRaw("reset", json::Object()
                                   .add("platform", "button")
                                   .add("unique_id", object + "_reset")
                                   .add("name", "Сброс")
                                   .add("command_topic", topic(board, "reset"))
                                   .add("payload_press", "PRESS")
                                   .str());
    json::Object device;
    device.addRaw("identifiers", json::array({json::quote(object)})).add("name", board.name).add("model", "Vantrel 16");
    if (!board.device.serialNumber.empty())
        device.add("serial_number", board.device.serialNumber);
    if (board.device.release != 0) {
        // The board reports no firmware version of its own: its USB release is what is known.
        char release[16];
        // The release is printed in hexadecimal, high byte before the point and low byte after it
        // in two digits: 0x0102 gives "1.02" and 0x0110 gives "1.10".
        std::snprintf(release, sizeof release, "%x.%02x", unsigned(board.device.release >> 8), unsigned(board.device.release & 0xFF));
        device.add("hw_version", release);
    }
    if (!panelUrl_.empty())
        device.add("configuration_url", panelUrl_);
    return json::Object()
        .addRaw("device", device.str())
        .addRaw("origin", json::Object().add("name", "vantrel16d").add("sw_version", VANTREL_VERSION).str())
        .addRaw("availability", json::array(availability))
        .add("availability_mode", "all")
        .addRaw("components", components.str())
        .str();
}

void MqttBridge::ignore(const std::string& topic, const std::string& why)
{
    log::warning("ignored " + log::quote(topic) + ": " + why);
}

// The first command outside a window is logged at once and opens one; those that follow are
// counted for tellForeignCommands. Of five commands within a minute, one is logged by name and
// four go into the count.
void MqttBridge::foreignCommand(const std::string& id)
{
    if (!foreignWindow_.isActive()) {
        log::info("commands for board " + log::quote(id)
                  + " are not for this machine; ignoring them (commands for other machines are counted once a minute)");
        foreignWindow_.start();
        return;
    }
    ++foreignCommands_;
    const std::string quoted = log::quote(id);
    if (foreignExamples_.size() < kForeignExamples
        && std::find(foreignExamples_.begin(), foreignExamples_.end(), quoted) == foreignExamples_.end())
        foreignExamples_.push_back(quoted);
}

// Runs at the end of each minute of an open window. After a summary the timer keeps running, so
// steady foreign traffic costs one log line a minute.
void MqttBridge::tellForeignCommands()
{
    if (foreignCommands_ == 0) {
        foreignWindow_.stop();  // the next one is told at once
        return;
    }
    std::string examples;
    for (const auto& id : foreignExamples_)
        examples += (examples.empty() ? "" : ", ") + id;
    log::info("ignored " + std::to_string(foreignCommands_) + " commands for boards not on this machine in the last minute, for "
              + examples + (foreignCommands_ > foreignExamples_.size() ? " and others" : ""));
    foreignCommands_ = 0;
    foreignExamples_.clear();
}

// Answers the first announcement at once and counts those within the window. Announcements at 0, 3
// and 7 seconds lead to one republishing right away and one at 10 seconds for the other two.
void MqttBridge::homeAssistantOnline()
{
    if (republishWindow_.isActive()) {
        ++mergedAnnouncements_;
        return;
    }
    log::info("Home Assistant is online: publishing everything again");
    republish();
}

void MqttBridge::republish()
{
    // Started before the check of the queue, so that a postponed republishing has a timer to try
    // it again. With 1500 messages waiting nothing is sent; if 800 are left when the window ends,
    // everything goes out then.
    republishWindow_.start();
    // What we publish waits in memory until the broker takes it: a broker that does not keep
    // up gets no more than what changes until it does.
    if (const std::size_t queued = client_.unacknowledged(); queued > kMostQueuedToRepublish) {
        // Warned about once per postponement, not at every new try.
        if (!republishDeferred_)
            log::warning("the broker has yet to take " + std::to_string(queued)
                         + " messages: publishing everything again once it has");
        // Makes the window's handler call republish again even when no further announcement came
        // in.
        republishDeferred_ = true;
        return;
    }
    republishDeferred_ = false;
    publishAll();
}

// The order of the checks carries meaning: topics that are no board commands are dealt with first,
// then boards of other machines, then retained and empty messages, and only then is the command
// read. Refusals end in ignore(), which logs them; nothing is published in reply.
void MqttBridge::onMessage(const QString& qTopic, const QByteArray& payload, bool retained)
{
    const std::string topic = qTopic.toStdString();
    if (settings_.discovery && topic == settings_.discoveryPrefix + "/status") {
        if (trimmedPayload(payload) == "online")
            homeAssistantOnline();
        return;
    }
    // Must come before the tests for retained and empty messages below: the broker delivers the
    // kept announcement as retained, and an empty payload here means a deletion.
    if (watched_.count(topic)) {
        if (payload.isEmpty())
            discoveryCleared(topic);
        return;  // our own announcement coming back
    }
    if (topic == heartbeatTopic()) {
        // One the broker kept would re-arm the timeout at every connection, from a controller long gone.
        if (retained)
            return ignore(topic, "a retained heartbeat is no sign of life");
        return hub_.heartbeat();
    }
    const std::string prefix = settings_.baseTopic + "/";
    if (topic.rfind(prefix, 0) != 0)
        return;
    // With the prefix removed, "b/X1/output/3/set" gives the four parts "X1", "output", "3" and
    // "set". The branches below test the exact number of parts before they index, so a shorter or
    // longer topic ends as an unknown command.
    const auto parts = split(topic.substr(prefix.size()), '/');
    const std::string& id = parts[0];
    // Before anything is logged: on a shared broker these are many, and not ours to judge.
    if (!hub_.find(id))
        return foreignCommand(id);
    if (retained) {
        // A command the broker kept is not one sent now.
        ignore(topic, "a retained command is not carried out");
        return;
    }
    if (payload.isEmpty()) {
        // How a retained message is taken away: removing a kept command must not run it.
        ignore(topic, "an empty message is no command");
        return;
    }
    const std::string text = trimmedPayload(payload);
    // Stays empty unless a hub call fills it. Payloads that cannot be read return earlier with a
    // message of their own.
    board::Failure failure;
    if (parts.size() == 4 && parts[1] == "output") {
        const auto channel = board::parseChannel(parts[2]);
        if (!channel)
            return ignore(topic, "there is no output " + log::quote(parts[2]) + ": channels are 1-16, without leading zeros");
        const int k = *channel.value;
        if (parts[3] == "set") {
            if (text::equalsIgnoringCase(text, "ON") || text::equalsIgnoringCase(text, "OFF"))
                failure = hub_.setOutput(Source::Mqtt, id, k, text::equalsIgnoringCase(text, "ON"));
            else if (text::equalsIgnoringCase(text, "TOGGLE"))
                failure = hub_.toggleOutput(Source::Mqtt, id, k);
            else
                return ignore(topic, "payload " + log::quote(text) + " is not ON, OFF or TOGGLE");
        } else if (parts[3] == "pulse") {
            const auto ms = board::parsePulseMs(text);
            if (!ms)
                return ignore(topic, "payload " + log::quote(text) + " is no pulse length: use " + board::pulseRangeText()
                                         + " milliseconds");
            failure = hub_.pulse(Source::Mqtt, id, k, *ms.value);
        } else {
            return ignore(topic, "unknown command");
        }
    } else if (parts.size() == 5 && parts[1] == "input" && parts[3] == "count" && parts[4] == "set") {
        const auto channel = board::parseChannel(parts[2]);
        if (!channel)
            return ignore(topic, "there is no input " + log::quote(parts[2]) + ": channels are 1-16, without leading zeros");
        // Compared as text after trimming, so "00" is refused as well.
        if (text != "0")
            return ignore(topic, "payload " + log::quote(text) + " is not 0: a counter can only be reset");
        failure = hub_.resetCount(Source::Mqtt, id, *channel.value);
    } else if (parts.size() == 2 && parts[1] == "reset") {
        // The payload is not read: anything that is not empty resets the board. The same holds for
        // timer/stop.
        failure = hub_.reset(Source::Mqtt, id);
    } else if (parts.size() == 3 && parts[1] == "timer" && parts[2] == "set") {
        // The upper limit is the same in both notations: 18:12:15 is 64800 + 720 + 15 = 65535
        // seconds.
        const auto period = board::parsePeriod(text);
        if (!period)
            return ignore(topic, "payload " + log::quote(text) + " is no period: use seconds (0-65535) or H:M:S up to 18:12:15");
        failure = hub_.startTimer(Source::Mqtt, id, *period.value);
    } else if (parts.size() == 3 && parts[1] == "timer" && parts[2] == "stop") {
        failure = hub_.stopTimer(Source::Mqtt, id);
    } else {
        return ignore(topic, "unknown command");
    }
    // A refusal by the hub is logged like an unreadable command. After a success nothing is
    // published here: changes reach the broker through the hub's signals and publishBoard.
    if (failure)
        ignore(topic, failure.message);
}

}  // namespace service
