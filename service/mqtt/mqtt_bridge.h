// Every board of the hub on an MQTT broker: availability, outputs, inputs, input counters, state
// and countdown as retained topics (from the boards' status reports only, never an echo of a
// command), each input's edges as they happen, the commands on their topics, and Home
// Assistant's device discovery.
#pragma once

#include "service/hub/board_hub.h"
#include "service/hub/config.h"
#include "service/mqtt/mqtt_client.h"

#include <QTimer>

#include <cstdint>
#include <map>
#include <vector>

namespace service {

class MqttBridge : public QObject {
    Q_OBJECT
public:
    MqttBridge(BoardHub& hub, const MqttSettings& settings, MqttClient::Options client, QObject* parent = nullptr);

    board::Failure start();
    // Says every board and then the bridge are offline, leaves the broker once that was taken
    // (or `patience` has passed), then calls `done`.
    void stop(std::chrono::milliseconds patience, std::function<void()> done);
    // Whether the broker connection is up now.
    bool connected() const { return connected_; }

    // The discovery message of one board, as published (for tests and the documentation).
    std::string discoveryMessage(const BoardRecord& board) const;

private:
    struct Published {
        std::optional<bool> available;
        std::optional<board::BoardState> state;
        std::optional<std::pair<bool, std::uint16_t>> timer;
        std::optional<InputCounts> counts;
        bool discovered = false;
    };

    void onConnected();
    void onMessage(const QString& topic, const QByteArray& payload, bool retained);
    void publishAll();
    // Publishes what differs from what was last published for the board (everything when `all`).
    void publishBoard(const BoardRecord& board, bool all);
    std::string topic(const BoardRecord& board, const std::string& rest) const;
    void ignore(const std::string& topic, const std::string& why);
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
