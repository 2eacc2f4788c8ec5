/*
 * Turns channel numbers and timer operations into three-byte commands, and status bytes back into
 * channel states. Both directions share channelParams: switchCommand sends its mask pair and
 * channelBitSet tests a byte pair against it, so the bit layout is set in one place. Incoming
 * bytes pass through StatusPayload::fromBytes before BoardState joins them into 16-bit masks. The
 * command builders only return values; buildCommandReport lays code and parameters out at a
 * device's report length.
 */
#include "core/protocol.h"

namespace board {

std::optional<std::vector<std::uint8_t>> buildCommandReport(std::uint8_t code, std::uint8_t p1,
                                                             std::uint8_t p2,
                                                             std::size_t declaredLength)
{
    // The writes to indexes 0 to 2 below rely on this check.
    if (declaredLength < kCommandBytes)
        return std::nullopt;
    std::vector<std::uint8_t> report(declaredLength, 0);
    report[0] = code;
    report[1] = p1;
    report[2] = p2;
    return report;
}

// Channel 3 gives {0, 4}; channel 11 is the third of the upper group and gives {4, 0}. A channel
// out of range gives {0, 0}, which selects nothing.
ParamPair channelParams(int channel)
{
    if (channel < 1 || channel > kChannelCount)
        return {0, 0};
    if (channel <= kGroupSize)
        return {ChannelMask[0], ChannelMask[static_cast<std::size_t>(channel)]};
    return {ChannelMask[static_cast<std::size_t>(channel - kGroupSize)], ChannelMask[0]};
}

bool channelBitSet(std::uint8_t high, std::uint8_t low, int channel)
{
    if (channel < 1 || channel > kChannelCount)
        return false;
    const auto params = channelParams(channel);
    // One of the two masks is zero, so just the byte of the channel's own group decides.
    return ((high & params.p1) | (low & params.p2)) != 0;
}

StatusPayload StatusPayload::fromBytes(std::span<const std::uint8_t> payload)
{
    const auto at = [&](std::size_t i) -> std::uint8_t { return i < payload.size() ? payload[i] : 0; };
    return {at(0), at(1), at(2), at(3)};
}

BoardState BoardState::fromPayload(std::span<const std::uint8_t> payload)
{
    const auto status = StatusPayload::fromBytes(payload);
    // High byte 0x01 and low byte 0x80 join to 0x0180: channels 9 and 8.
    return {static_cast<std::uint16_t>(status.outputsHigh << 8 | status.outputsLow),
            static_cast<std::uint16_t>(status.inputsHigh << 8 | status.inputsLow)};
}

Command switchCommand(int channel, bool on)
{
    const auto params = channelParams(channel);
    return {on ? cmdOutputsOn : cmdOutputsOff, params.p1, params.p2};
}

Command resetCommand()
{
    return {cmdStopReset, 0, kStopResetFromPanel};
}

Command timerLoadCommand(std::uint16_t seconds)
{
    // 300 seconds is 0x012C, so P1 is 1 and P2 is 44.
    const auto words = splitWord(seconds);
    return {cmdTimerLoad, words.p1, words.p2};
}

Command timerStartCommand()
{
    return {cmdTimerStart, 0, kTimerStartParam};
}

Command timerElapsedCommand()
{
    return {cmdTimerElapsed, 0, kTimerElapsedParam};
}

Command timerStopCommand()
{
    return {cmdStopReset, 0, kStopResetFromTimer};
}

std::vector<Command> timerLoadAndStartCommands(std::uint16_t seconds)
{
    return {timerLoadCommand(seconds), timerStartCommand()};
}

bool StatusPayload::inputOn(int channel) const
{
    return channelBitSet(inputsHigh, inputsLow, channel);
}

bool StatusPayload::outputOn(int channel) const
{
    return channelBitSet(outputsHigh, outputsLow, channel);
}

}  // namespace board
