// Switching outputs the way every program does it: one single-bit command per channel, in
// channel order, and only for the channels whose state has to change.
#pragma once

#include "core/command_text.h"
#include "core/protocol.h"

#include <cstdint>
#include <utility>
#include <vector>

namespace board {

// A channel (1-16) and the state it is to take.
using Switch = std::pair<int, bool>;

// The switches that turn outputs `from` into `to`, in channel order.
std::vector<Switch> switchesBetween(std::uint16_t from, std::uint16_t to);

// The command reports for `switches`, in the order given.
std::vector<Command> switchCommands(const std::vector<Switch>& switches);
// The same state for every channel of `channels`.
std::vector<Command> switchCommands(const std::vector<int>& channels, bool on);

// Several settings ("1-4=on 3=off") as one list in channel order, each channel once; a channel
// asked to be both on and off is an error.
class SwitchSettings {
public:
    // False (with why()) when a channel of `channels` was already set the other way.
    bool add(const std::vector<int>& channels, bool on);
    const std::string& why() const { return why_; }
    bool empty() const { return switches_.empty(); }
    const std::vector<Switch>& switches() const { return switches_; }

private:
    std::vector<Switch> switches_;  // kept in channel order
    std::string why_;
};

// The outputs after `switches` have been applied to `mask`.
std::uint16_t applySwitches(std::uint16_t mask, const std::vector<Switch>& switches);

}  // namespace board
