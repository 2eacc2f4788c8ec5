/*
 * Works out which outputs differ between two masks, turns such lists into single-bit commands, and
 * computes the mask a list leads to. SwitchSettings gathers requested settings in a sorted vector,
 * so repeats and conflicts are found by binary search as each channel is added.
 */
#include "core/switching.h"

#include <algorithm>

namespace board {

// From 3 (channels 1 and 2) to 6 (channels 2 and 3) gives 1 off and 3 on; channel 2 is left out.
std::vector<Switch> switchesBetween(std::uint16_t from, std::uint16_t to)
{
    std::vector<Switch> switches;
    for (int k = 1; k <= kChannelCount; ++k) {
        const bool on = BoardState::on(to, k);
        if (on != BoardState::on(from, k))
            switches.emplace_back(k, on);
    }
    return switches;
}

std::vector<Command> switchCommands(const std::vector<Switch>& switches)
{
    std::vector<Command> commands;
    commands.reserve(switches.size());
    for (const auto& [channel, on] : switches)
        commands.push_back(switchCommand(channel, on));
    return commands;
}

std::vector<Command> switchCommands(const std::vector<int>& channels, bool on)
{
    std::vector<Command> commands;
    commands.reserve(channels.size());
    for (const int channel : channels)
        commands.push_back(switchCommand(channel, on));
    return commands;
}

// Stops at the first conflict; channels added earlier in the same call stay in the list.
bool SwitchSettings::add(const std::vector<int>& channels, bool on)
{
    for (const int channel : channels) {
        // Finds the first entry not below `channel`, which is either its own entry or the place
        // where inserting keeps the order. A repeat with the same state changes nothing.
        const auto at = std::lower_bound(switches_.begin(), switches_.end(), channel,
                                         [](const Switch& s, int k) { return s.first < k; });
        if (at == switches_.end() || at->first != channel) {
            switches_.insert(at, {channel, on});
        } else if (at->second != on) {
            why_ = "channel " + std::to_string(channel) + " is set both on and off";
            return false;
        }
    }
    return true;
}

std::uint16_t applySwitches(std::uint16_t mask, const std::vector<Switch>& switches)
{
    for (const auto& [channel, on] : switches) {
        // Keeps the shift below within 0 to 15. If a channel occurs twice, the later entry wins.
        if (channel < 1 || channel > kChannelCount)
            continue;
        const auto bit = static_cast<std::uint16_t>(1u << (channel - 1));
        mask = static_cast<std::uint16_t>(on ? mask | bit : mask & ~bit);
    }
    return mask;
}

}  // namespace board
