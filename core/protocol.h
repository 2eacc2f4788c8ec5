// The board's two HID reports: the command report we write and the status report it sends.
// Plain C++ on purpose: no Qt, no I/O, so it can be tested and fuzzed on its own.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace board {

// Command codes travel in byte 0, where HID puts the report ID.
enum CommandCode : std::uint8_t {
    cmdOutputsOn = 2,
    cmdOutputsOff = 3,
    cmdStopReset = 4,
    cmdTimerLoad = 5,
    cmdTimerStart = 6,
    cmdTimerElapsed = 7,
};

// Index 0 means "no channel of this group"; index k (1..8) is the k-th channel of a group.
inline constexpr std::array<std::uint8_t, 9> ChannelMask{0, 1, 2, 4, 8, 16, 32, 64, 128};

inline constexpr int kChannelCount = 16;
inline constexpr int kGroupSize = 8;

// Code, P1 and P2: a shorter output report cannot carry a command.
inline constexpr std::size_t kCommandBytes = 3;

// The fixed parameters of the stop/reset and countdown commands.
inline constexpr std::uint8_t kStopResetFromTimer = 12;
inline constexpr std::uint8_t kStopResetFromPanel = 77;
inline constexpr std::uint8_t kTimerStartParam = 7;
inline constexpr std::uint8_t kTimerElapsedParam = 18;

// The command report for a device whose output report is `declaredLength` bytes long
// (report-ID byte included): bytes 0-2 set, the rest zero. Empty when the length cannot
// carry a command; the caller then writes nothing.
std::optional<std::vector<std::uint8_t>> buildCommandReport(std::uint8_t code, std::uint8_t p1,
                                                             std::uint8_t p2,
                                                             std::size_t declaredLength);

// P1/P2 of a command that carries a 16-bit number: high byte first. Bits above 15 are dropped.
struct ParamPair {
    std::uint8_t p1;
    std::uint8_t p2;
    bool operator==(const ParamPair&) const = default;
};
constexpr ParamPair splitWord(std::uint32_t value)
{
    return {static_cast<std::uint8_t>((value >> 8) & 0xFFu), static_cast<std::uint8_t>(value & 0xFFu)};
}

// The mask pair (P1 for channels 9-16, P2 for 1-8) of one output channel.
ParamPair channelParams(int channel);

// What the first four payload bytes of a status report say. Missing bytes read as zero.
struct StatusPayload {
    std::uint8_t inputsHigh = 0;   // inputs 9-16
    std::uint8_t inputsLow = 0;    // inputs 1-8
    std::uint8_t outputsHigh = 0;  // outputs 9-16
    std::uint8_t outputsLow = 0;   // outputs 1-8

    static StatusPayload fromBytes(std::span<const std::uint8_t> payload);
    bool inputOn(int channel) const;
    bool outputOn(int channel) const;
};

// A whole status report's worth of state as two masks: bit k-1 is channel k.
struct BoardState {
    std::uint16_t outputs = 0;
    std::uint16_t inputs = 0;

    static BoardState fromPayload(std::span<const std::uint8_t> payload);
    static bool on(std::uint16_t mask, int channel) { return channel >= 1 && channel <= kChannelCount && (mask >> (channel - 1)) & 1u; }
    bool operator==(const BoardState&) const = default;
};

// The single-bit command that switches one output (1-16) on or off, as the window's toggles send it.
struct Command {
    std::uint8_t code;
    std::uint8_t p1;
    std::uint8_t p2;
    bool operator==(const Command&) const = default;
};
Command switchCommand(int channel, bool on);

// The board's other operations, one command each, as every program sends them.
Command resetCommand();                            // every output off (the window's Reset)
Command timerLoadCommand(std::uint16_t seconds);   // the countdown's period, high byte first
Command timerStartCommand();
Command timerElapsedCommand();                     // a period of the countdown has run out
Command timerStopCommand();                        // the board ends its countdown and switches its outputs off
// Loading and starting a countdown always go together.
std::vector<Command> timerLoadAndStartCommands(std::uint16_t seconds);

// Whether `channel` (1-16) is set in a high/low byte pair laid out as the reports do.
bool channelBitSet(std::uint8_t high, std::uint8_t low, int channel);

}  // namespace board
