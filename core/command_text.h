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
// Channel words joined: the union of each.
Parsed<std::vector<int>> parseChannelList(const std::vector<std::string>& words);

// A 16-bit mask: decimal or 0x hexadecimal.
Parsed<std::uint16_t> parseMask(std::string_view word);

// A countdown period for the board: seconds (0-65535), or H:M:S with hours 0-18 and minutes and
// seconds 0-59 that comes to no more than 65535 seconds, as the timer window takes it.
Parsed<std::uint16_t> parsePeriod(std::string_view word);
// Seconds 0-65535 only.
Parsed<std::uint16_t> parseSeconds(std::string_view word);

// A pulse length in milliseconds, 1-3,600,000.
inline constexpr std::uint32_t kLongestPulseMs = 3'600'000;
Parsed<std::uint32_t> parsePulseMs(std::string_view word);

// "on"/"off" in any letter case.
Parsed<bool> parseOnOff(std::string_view word);

// A whole unsigned decimal number, nothing else around it; empty when it is not one or exceeds `max`.
std::optional<std::uint64_t> parseDecimal(std::string_view word, std::uint64_t max);

// "H:MM:SS" for a number of seconds.
std::string formatPeriod(std::uint32_t seconds);

}  // namespace board
