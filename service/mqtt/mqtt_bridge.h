// Every board of the hub on an MQTT broker: availability, outputs, inputs, input counters, state
// and countdown as retained topics (from the boards' status reports only, never an echo of a
// command), each input's edges as they happen, the commands on their topics, and Home
// Assistant's device discovery.
#pragma once

#include "service/hub/board_hub.h"
#include "service/hub/config.h"
#include "service/mqtt/mqtt_client.h"
#include "service/mqtt/retained_topics.h"

#include <QTimer>

#include <cstdint>
#include <map>
#include <vector>

namespace service {

class MqttBridge : public QObject {
    Q_OBJECT
public:
    // `stateDirectory`: where the retained topics it leaves on the broker are recorded (empty: nowhere).
    MqttBridge(BoardHub& hub, const MqttSettings& settings, MqttClient::Options client, const std::string& stateDirectory = {},
               QObject* parent = nullptr);

    // The web panel's address for Home Assistant's device page (empty: none given).
    void setPanelUrl(std::string url) { panelUrl_ = std::move(url); }

    board::Failure start();
    // Says every board and then the bridge are offline, leaves the broker once that was taken
    // (or `patience` has passed), then calls `done`.
    void stop(std::chrono::milliseconds patience, std::function<void()> done);
    // Whether the broker connection is up now.
    bool connected() const { return connected_; }

    // The discovery message of one board, as published (for tests and the documentation), and
    // its topic: both name the board by its own id, never its alias.
    std::string discoveryMessage(const BoardRecord& board) const;
    std::string discoveryTopic(const std::string& ownId) const;

private:
    struct Published {
        std::optional<bool> available;
        std::optional<board::BoardState> state;
        std::optional<std::pair<bool, std::uint16_t>> timer;
        std::optional<InputCounts> counts;
        std::optional<std::string> safety;
        bool discovered = false;
    };

    void onConnected();
    void onMessage(const QString& topic, const QByteArray& payload, bool retained);
    void publishAll();
    // Publishes what differs from what was last published for the board (everything when `all`).
    void publishBoard(const BoardRecord& board, bool all);
    std::string topic(const BoardRecord& board, const std::string& rest) const;
    std::string heartbeatTopic() const;
    void ignore(const std::string& topic, const std::string& why);
    // Publishes a retained message and records the topic as one the service owns.
    void retain(const std::string& topic, const std::string& payload, const BoardRecord* owner);
    // Whether the board is announced to Home Assistant now.
    bool announces(const BoardRecord& board) const;
    // Whether a recorded topic is still one the configuration uses.
    bool stillUsed(const std::string& topic, const RetainedTopics::Owner& owner) const;
    // Takes the recorded topics no longer used off the broker.
    void clearUnused();
    // Home Assistant deleted a device: it stays deleted until the service starts again.
    void discoveryCleared(const std::string& topic);
    void scheduleSave();
    // A command for a board that is not on this machine: normal on a shared broker.
    void foreignCommand(const std::string& id);
    void tellForeignCommands();
    // Home Assistant announced itself: everything again, at most once in each window.
    void homeAssistantOnline();
    void republish();

    BoardHub& hub_;
    MqttSettings settings_;
    MqttClient client_;
    bool connected_ = false;
    std::map<std::string, Published> published_;
    RetainedTopics retained_;
    bool saveScheduled_ = false;
    std::set<std::string> watched_;    // discovery topics subscribed to on this connection
    std::set<std::string> withdrawn_;  // discovery topics Home Assistant cleared
    std::string panelUrl_;
    // Commands for other machines' boards since the last log line about them, and a few of
    // their ids (quoted): however many ids there are, this holds no more.
    QTimer foreignWindow_;
    std::uint64_t foreignCommands_ = 0;
    std::vector<std::string> foreignExamples_;
    // Announcements merged into the republishing at the end of the window.
    QTimer republishWindow_;
    std::uint64_t mergedAnnouncements_ = 0;
    bool republishDeferred_ = false;
};

}  // namespace service
