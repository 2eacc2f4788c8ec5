// Every board on the machine, as the service sees it: found and followed through hot-plug,
// checked out with a reader and a writer each, its state taken from its status reports only
// (the inputs through the input step: inverted, debounced, their edges counted), its pulses and
// countdown, and what it does when it arrives and when the service stops. MQTT, HTTP and Modbus
// all act through here, on the main thread.
#pragma once

#include "core/failure.h"
#include "core/protocol.h"
#include "core/switching.h"
#include "hid/hid_device_controller.h"
#include "service/hub/config.h"
#include "service/hub/input_step.h"
#include "service/hub/input_store.h"
#include "service/hub/on_since_store.h"
#include "service/hub/restore_store.h"
#include "service/hub/safety.h"

#include <QObject>
#include <QTimer>

#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace service {

// Where a command came from.
enum class Source { Mqtt, Http, Modbus, Safety };
inline constexpr std::size_t kSourceCount = 4;
// As metrics and logs name it: "mqtt", "http", "modbus", "safety".
const char* sourceName(Source source);

struct BoardRecord {
    std::string id;     // the alias when one is configured
    std::string ownId;  // the board's own id (serial, port or node based), never the alias
    std::string name;
    std::array<std::string, 16> outputNames;
    std::array<std::string, 16> inputNames;
    hid::DeviceInfo device;  // as last seen
    bool available = false;
    // From the board's status reports, never from commands (the inputs as the input step makes
    // them); none from its departure until it reports again.
    std::optional<board::BoardState> state;
    InputCounts counts{};  // each input's rising edges, kept across restarts
    bool timerRunning = false;
    std::uint16_t timerPeriod = 0;
    // Commands taken from each source since the service started, across re-plugs.
    std::array<std::uint64_t, kSourceCount> commands{};
    // Like `commands`, this only grows while the service runs, whatever the board does; so do
    // the status reports received (BoardHub::reportsOf).
    std::uint64_t writeFailures = 0;  // command reports not written (failed or dropped)
};

// The status reports received from a board, those that repeated the last one included.
struct ReportTally {
    std::uint64_t count = 0;
    std::optional<std::chrono::steady_clock::time_point> last;
};

class BoardHub : public QObject, private SafetyHost {
    Q_OBJECT
public:
    BoardHub(hid::HidDeviceController& controller, const Config& config, RestoreStore& store, InputStore& inputStore,
             OnSinceStore& onSinceStore, QObject* parent = nullptr);
    ~BoardHub() override;

    std::vector<const BoardRecord*> boards() const;
    const BoardRecord* find(std::string_view id) const;
    const Config& config() const { return config_; }
    // The [board] section that applies to board `id`, if any.
    const BoardSettings* settingsOf(std::string_view id) const;
    // `board` is one of boards().
    ReportTally reportsOf(const BoardRecord& board) const;

    // Called, once the command's reports have been written (or one failed), with whether all were.
    using Written = std::function<void(bool)>;

    // Each command returns at once: a Failure when it was refused (nothing was sent then, or not
    // all of it when the board's queue filled up), else nothing; `written` follows once its
    // reports have been written (or one failed).

    // Every command on a channel (set, toggle, mask, pulse, reset, timer stop) cancels a pulse
    // still pending on it. A pulse always ends off: also when the service stops first, and when
    // its board goes away and comes back before the pulse ends.
    board::Failure setOutput(Source source, std::string_view id, int channel, bool on, Written written = {});
    // Inverts the output the board last reported.
    board::Failure toggleOutput(Source source, std::string_view id, int channel, Written written = {});
    // Makes the outputs equal `mask`, switching only what differs from the last report.
    board::Failure setOutputs(Source source, std::string_view id, std::uint16_t mask, Written written = {});
    // Each of `changes` as setOutput, in channel order.
    board::Failure setChannels(Source source, std::string_view id, const std::vector<board::Switch>& changes, Written written = {});
    board::Failure pulse(Source source, std::string_view id, int channel, std::uint32_t ms, Written written = {});
    // Both the reset and the timer stop switch every output off at the board.
    board::Failure reset(Source source, std::string_view id, Written written = {});
    // Loads and starts the board's countdown and tells it every period + 1 s, as the timer window does.
    board::Failure startTimer(Source source, std::string_view id, std::uint16_t seconds, Written written = {});
    board::Failure stopTimer(Source source, std::string_view id, Written written = {});
    // Sets input `channel`'s counter to 0; nothing goes to the board, so an absent board's counter resets too.
    board::Failure resetCount(Source source, std::string_view id, int channel);

    // The controller is alive: re-arms the heartbeat timeout (and ends a trip on silence).
    void heartbeat();
    // Whether the MQTT broker is reachable: away for the broker timeout counts as silence.
    void brokerConnected(bool connected);
    // Board `id`'s trip on silence, as published.
    TripView trip(std::string_view id) const;

    // How a wait for a board's report ended.
    enum class Shown { Yes, BoardGone, TimedOut };
    // Calls `done` once, always from the event loop: when a report of board `id` shows the
    // outputs of `mask` as in `outputs` (its last report may already do), when the board is
    // gone, or when `patience` has passed.
    void whenShown(const std::string& id, std::uint16_t mask, std::uint16_t outputs, std::chrono::milliseconds patience,
                   std::function<void(Shown)> done);

    // Applies each board's stop policy and calls `done` once the boards show it, or once
    // `patience` has passed, whatever the boards do (naming those that did not).
    void stop(std::chrono::milliseconds patience, std::function<void()> done);

signals:
    // A board arrived, went away, or a new one was seen.
    void boardsChanged();
    // What a board shows changed: a status report, or a counter reset.
    void stateChanged(const QString& id);
    // A debounced input changed (after stateChanged for the report that completed it); `time`
    // as published: UTC, ISO 8601 with milliseconds. Several of one report come in channel order.
    void inputChanged(const QString& id, int channel, bool rising, const QString& time);
    void timerChanged(const QString& id);
    // A board arrived (availability went from offline to online, or it was seen the first time).
    void boardArrived(const QString& id);
    // A board's trip on silence began or ended.
    void tripChanged(const QString& id);

private:
    struct Board;

    // The controller's arrivals and departures, then its end of a scan.
    void deviceArrived(hid::HidDevice* device);
    void deviceDeparted(hid::HidDevice* device);
    void reconcile();
    void arrived(Board& board);
    void departed(Board& board);
    void onReport(hid::HidDevice* device, QByteArrayView payload);
    // Whether a report that repeats the device's last one can still change anything here.
    bool needsRepeats(const hid::HidDevice& device) const;
    // Counts the reports that the device's reader left out as repeats as the board's.
    static void countRepeats(Board& board, hid::HidDevice& device);
    Board* lookUp(std::string_view id) const;
    board::Failure checkPresent(std::string_view id, Board*& board) const;
    // Sends one command report; false when the writer would not take it.
    bool send(Board& board, const board::Command& command, const std::shared_ptr<struct Batch>& batch);
    board::Failure sendAll(Board& board, const std::vector<board::Command>& commands, Written written);
    // `written`, after the safety has been told how the switches it admitted with `ticket` went.
    Written safetyWritten(const std::string& id, std::uint64_t ticket, Written written);
    void count(Board& board, Source source);
    void cancelPulse(Board& board, int channel);
    // Writes a pulse's off (the pulse stays pending until it is written).
    void endPulse(const std::string& id, int channel);
    void remember(Board& board);
    void retrySaves();
    void tick(Board& board);
    // The input step of a board that arrives: from the state directory the first time, else
    // its own, anew.
    void startInputs(Board& board);
    // Hands the board's inputs and counters to the store, to be written within a second.
    void keepInputs(Board& board);
    void saveInputs();
    const BoardSettings* settingsFor(const hid::DeviceInfo& device, const std::string& id) const;
    // What the safety asks of the boards.
    void safetySwitch(const std::string& board, const std::vector<board::Switch>& switches,
                      std::function<void(bool)> written) override;
    void releaseHeld(const std::string& board, int channel) override;
    void safetyChanged(const std::string& board) override;
    void wakeAt(std::optional<std::chrono::steady_clock::time_point> when) override;

    hid::HidDeviceController& controller_;
    const Config& config_;
    RestoreStore& store_;
    InputStore& inputStore_;
    QTimer inputSave_;  // at most one write of the input counters a second
    bool inputSaveFailed_ = false;  // told once until it works again
    std::vector<std::unique_ptr<Board>> boards_;
    std::vector<hid::HidDeviceRef> arrivals_;  // boards checked out since the last scan ended
    bool listChanged_ = false;                 // a board went away since the last scan ended
    QTimer saveRetry_;                         // the restore file is written again
    bool saveFailing_ = false;
    std::string host_;
    QTimer safetyWake_;
    bool stopping_ = false;
    std::unique_ptr<Safety> safety_;  // last: it calls back into the rest while it lives
};

}  // namespace service
