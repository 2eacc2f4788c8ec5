// The words people write for channels, masks, periods and durations, read the same way by
// every program (the command-line tool, the service, the Python module). Each parser says
// what was wrong and what is allowed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace board {

template <typename T>
struct Parsed {
    std::optional<T> value;
    std::string error;  // set when value is empty

    explicit operator bool() const { return value.has_value(); }
    static Parsed fail(std::string why) { return {std::nullopt, std::move(why)}; }
};

// One channel word: "5", "1-4", "all", or several of them joined by commas. Channels 1-16,
// in ascending order, each once.
Parsed<std::vector<int>> parseChannels(std::string_view word);
// One channel number, 1-16, without leading zeros, nothing else: what a topic or a URL names.
Parsed<int> parseChannel(std::string_view word);
// Channel words joined: the union of each.
Parsed<std::vector<int>> parseChannelList(const std::vector<std::string>& words);

// A 16-bit mask: decimal or 0x hexadecimal.
Parsed<std::uint16_t> parseMask(std::string_view word);

// A countdown period for the board: seconds (0-65535), or H:M:S with hours 0-18 and minutes and
// seconds 0-59 that comes to no more than 65535 seconds, as the timer window takes it.
Parsed<std::uint16_t> parsePeriod(std::string_view word);
// The parts of a period as the timer window takes them: hours 0-18, minutes and seconds 0-59,
// and no more than the 16 bits the board takes in all.
inline constexpr std::int64_t kMostPeriodHours = 18;
inline constexpr std::int64_t kMostPeriodMinutes = 59;
inline constexpr std::int64_t kMostPeriodSeconds = 59;
inline constexpr std::int64_t kLongestPeriod = 0xFFFF;
std::optional<std::uint16_t> periodFromParts(std::int64_t hours, std::int64_t minutes, std::int64_t seconds);
// Seconds 0-65535 only.
Parsed<std::uint16_t> parseSeconds(std::string_view word);

// A pulse length in milliseconds, 1-3,600,000.
inline constexpr std::uint32_t kLongestPulseMs = 3'600'000;
// "1-3600000", for messages.
std::string pulseRangeText();
Parsed<std::uint32_t> parsePulseMs(std::string_view word);

// "on"/"off" in any letter case.
Parsed<bool> parseOnOff(std::string_view word);

// A whole unsigned decimal number, nothing else around it; empty when it is not one or exceeds `max`.
std::optional<std::uint64_t> parseDecimal(std::string_view word, std::uint64_t max);

// "0x0012": four upper-case hex digits.
std::string formatMask(std::uint16_t mask);

// The numbers of the channels that a mask has on, in order, between `separator`s ("1,5" with
// ","); empty for none.
std::string formatChannels(std::uint16_t mask, std::string_view separator);

// "H:MM:SS" for a number of seconds.
std::string formatPeriod(std::uint32_t seconds);

}  // namespace board
