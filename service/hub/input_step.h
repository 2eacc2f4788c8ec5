// What the service makes of a board's inputs before anyone sees them: normally-closed contacts
// inverted, changes debounced (a change counts once it has stood in this many status reports in
// a row), rising edges counted, and every debounced change told as an edge. MQTT, HTTP, the
// events, the counters and Modbus all read the inputs from here, so that they agree.
//
// No clock and no Qt: it moves with the board's reports alone, so its tests are tables.
#pragma once

#include "core/protocol.h"

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace service {

struct InputSettings {
    std::uint16_t invert = 0;  // bit k-1: input k is a normally closed contact
    int debounce = 1;          // equal reports in a row before a change counts, at least 1
};

struct InputEdge {
    int channel = 0;  // 1-16
    bool rising = false;
    bool operator==(const InputEdge&) const = default;
};

using InputCounts = std::array<std::uint64_t, board::kChannelCount>;

class InputStep {
public:
    // `lastContacts`: the debounced inputs when the service last saw the board, before inversion
    // (kept across restarts), so that a change while nobody looked still counts once and a
    // contact newly listed in `invert` is not an edge; none: the first report sets them without
    // an edge.
    explicit InputStep(InputSettings settings, std::optional<std::uint16_t> lastContacts = {}, InputCounts counts = {});

    // One status report's raw inputs; the edges it completed, in channel order.
    std::vector<InputEdge> onReport(std::uint16_t rawInputs);

    // Debounced and inverted; none before the first report.
    std::optional<std::uint16_t> inputs() const { return debounced_; }
    // The same before inversion: what a restart starts from.
    std::optional<std::uint16_t> contacts() const;
    const InputCounts& counts() const { return counts_; }
    // Whether a change is still standing its debounce: until it has, a report that repeats the
    // last one counts; otherwise a repeat changes nothing here.
    bool settling() const;
    // Channel 1-16.
    void resetCount(int channel);

private:
    InputSettings settings_;
    std::optional<std::uint16_t> debounced_;
    InputCounts counts_{};
    // Per channel: the state a change is heading for, and how many reports in a row have shown it.
    std::array<int, board::kChannelCount> runs_{};
};

}  // namespace service
