// What keeps a pump from running dry when its controller is gone: the trip on silence (no
// heartbeat, no broker) that puts boards in their safe state, each output's longest on-time, and
// the interlocks that never let two outputs of a group be on together. It sees every command on
// its way to a board and every status report as it arrives; it switches through its host. The
// clock is given, so that its tests run in milliseconds.
#pragma once

#include "core/failure.h"
#include "core/switching.h"
#include "service/hub/config.h"
#include "service/hub/on_since_store.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace service {

struct SafetyClock {
    // Timeouts, on-times and gaps: steady, so that setting the wall clock changes none of them.
    std::function<std::chrono::steady_clock::time_point()> now;
    // What is shown ("since") and kept across restarts (when an output was first seen on).
    std::function<std::chrono::system_clock::time_point()> wallNow;

    static SafetyClock system();
};

// What the safety asks of the boards, through the hub.
class SafetyHost {
public:
    virtual ~SafetyHost() = default;
    // The safety's own command (a safe state, an on-time's end, a group off), counted as its own.
    // `written` follows once its reports are written (or one was not).
    virtual void safetySwitch(const std::string& board, const std::vector<board::Switch>& switches,
                              std::function<void(bool)> written) = 0;
    // An on the interlock held back until the rest of its group showed off: counted already.
    virtual void releaseHeld(const std::string& board, int channel) = 0;
    // What the board's trip object shows changed.
    virtual void safetyChanged(const std::string& board) = 0;
    // Call wake() at `when` (none: nothing is due); replaces the time asked for before.
    virtual void wakeAt(std::optional<std::chrono::steady_clock::time_point> when) = 0;
};

// A board's trip, as published.
struct TripView {
    bool tripped = false;
    std::string reason;  // "heartbeat" or "broker"
    std::string since;   // UTC, ISO 8601
};

// {"tripped": false}, or {"tripped": true, "reason": ..., "since": ...}
std::string tripJson(const TripView& trip);

class Safety {
public:
    Safety(const Config& config, SafetyHost& host, OnSinceStore& store, SafetyClock clock = SafetyClock::system());

    // A board arrived (with its [board] section's settings, if any), or went away.
    void boardArrived(const std::string& id, const BoardSafety* settings);
    void boardDeparted(const std::string& id);
    // Every status report's outputs.
    void report(const std::string& id, std::uint16_t outputs);

    // A command on its way to board `id`: a Failure when it asks for two outputs of one group
    // (then nothing is sent), else what to send now. Ons that must wait for the rest of their
    // group to show off are held and released through the host later. `written` must be told
    // how the switches sent now were written.
    struct Admitted {
        board::Failure refused;
        std::vector<board::Switch> now;
        std::uint64_t ticket = 0;
    };
    Admitted admit(const std::string& id, const std::vector<board::Switch>& switches);
    void written(const std::string& id, std::uint64_t ticket, bool allWritten);
    // Refuses a mask with two outputs of one group on.
    board::Failure checkMask(const std::string& id, std::uint16_t mask) const;
    // Every output goes off at once (reset, timer stop, a mask, the stop policy): nothing held
    // switches on later.
    void dropHeld(const std::string& id);

    void heartbeat();
    void brokerConnected(bool connected);
    // Does what is due now.
    void wake();

    TripView trip(const std::string& id) const;

private:
    using TimePoint = std::chrono::steady_clock::time_point;
    struct Held {
        int channel = 0;
        std::uint16_t others = 0;  // the rest of its group
        std::uint64_t ticket = 0;  // of the offs sent before it
        bool offsWritten = false;
        std::optional<TimePoint> othersOff;  // the first report after the offs that showed them off
        TimePoint giveUp;
    };
    struct Board {
        BoardSafety settings;
        bool present = false;
        std::optional<std::uint16_t> reported;
        std::uint16_t commanded = 0;  // the outputs as commands through here left them
        std::vector<Held> held;
        std::vector<TimePoint> groupOffSince;  // per group: since when its outputs are all reported off
        std::vector<bool> groupClash;          // per group: two on, their off sent
        std::vector<TimePoint> clashSent;
        std::array<std::optional<TimePoint>, 16> offDue;  // longest on-time ends
        std::uint64_t tickets = 0;
    };

    Board& board(const std::string& id);
    // The switches to send now for `switches` (offs first needed for interlocked ons); the ons
    // that have to wait are held.
    std::vector<board::Switch> plan(Board& board, const std::vector<board::Switch>& switches, std::uint64_t ticket);
    void applySafeState(const std::string& id, Board& board);
    void trackOnTimes(const std::string& id, Board& board, std::uint16_t outputs);
    void checkGroups(const std::string& id, Board& board, std::uint16_t outputs);
    void evaluateSilence();
    void releaseDue(const std::string& id, Board& board);
    void keep(const std::string& id, int channel, std::optional<std::chrono::system_clock::time_point> since);
    void rearm();
    bool silenceTrips(const Board& board) const;

    SafetySettings settings_;
    SafetyHost& host_;
    OnSinceStore& store_;
    SafetyClock clock_;
    std::map<std::string, Board> boards_;
    TimePoint lastHeartbeat_;
    std::optional<TimePoint> brokerAwaySince_;
    bool tripped_ = false;
    std::string reason_;
    std::string since_;
    bool keepFailing_ = false;
    std::optional<TimePoint> armed_;  // what the host was last asked for
    bool armedKnown_ = false;
};

}  // namespace service
