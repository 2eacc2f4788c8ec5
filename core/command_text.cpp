/*
 * Turns words typed by a user into channels, masks, periods, pulse lengths and states, and formats
 * some of them back into text. The parsers return either a value or a message that quotes the bad
 * word and says what is allowed. Decimal numbers all pass through parseDecimal, which sets the
 * digits and the upper limit, while each caller adds its own lower limit or form. H:M:S periods
 * are split here and then judged by periodFromParts, which also serves callers that already hold
 * the three numbers.
 */
#include "core/command_text.h"

#include "core/protocol.h"
#include "core/text.h"

#include <algorithm>
#include <cstdio>

namespace board {
namespace {

constexpr std::string_view kChannelsAllowed = "channels are 1-16, a range such as 1-4, or all";
constexpr std::string_view kPeriodAllowed =
    "use seconds (0-65535) or H:M:S with hours 0-18, minutes and seconds 0-59, at most 18:12:15";

std::string quoted(std::string_view word)
{
    // Appended piece by piece: GCC 12 at -O3 mistakes a chain of + on a literal for overlapping copies.
    std::string text;
    text.reserve(word.size() + 2);
    text += '\'';
    text += word;
    text += '\'';
    return text;
}

std::optional<int> channelNumber(std::string_view word)
{
    // The limit of 1000 is only a loose cap; the next test sets the real range. Leading zeros
    // pass, so "05" is channel 5 here, unlike in parseChannel.
    const auto n = parseDecimal(word, 1000);
    if (!n || *n < 1 || *n > static_cast<std::uint64_t>(kChannelCount))
        return std::nullopt;
    return static_cast<int>(*n);
}

std::optional<std::uint64_t> parseHex(std::string_view digits, std::uint64_t max)
{
    // Sixteen hex digits fill 64 bits exactly, so the multiplication below cannot overflow.
    if (digits.empty() || digits.size() > 16)
        return std::nullopt;
    std::uint64_t value = 0;
    for (char c : digits) {
        int digit = 0;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            return std::nullopt;
        value = value * 16 + static_cast<std::uint64_t>(digit);
        if (value > max)
            return std::nullopt;
    }
    return value;
}

}  // namespace

std::optional<std::uint64_t> parseDecimal(std::string_view word, std::uint64_t max)
{
    // The largest number of 19 digits still fits in 64 bits, so value cannot wrap round before it
    // is compared with max. The length counts leading zeros too.
    if (word.empty() || word.size() > 19)
        return std::nullopt;
    std::uint64_t value = 0;
    for (char c : word) {
        // Digits only: a sign, a space or a decimal point fails the whole word.
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        if (value > max)
            return std::nullopt;
    }
    return value;
}

Parsed<int> parseChannel(std::string_view word)
{
    // Written one way only: a broker's or a proxy's rule for "output/5" must not be walked
    // round by "output/05".
    const bool canonical = !word.empty() && word[0] != '0';
    // channelNumber alone would take "05" as 5; the canonical test refuses it, so each channel has
    // a single spelling.
    if (const auto channel = channelNumber(word); channel && canonical)
        return {*channel, {}};
    return Parsed<int>::fail(quoted(word) + " is not a channel: channels are 1-" + std::to_string(kChannelCount));
}

Parsed<std::vector<int>> parseChannels(std::string_view word)
{
    std::vector<int> channels;
    if (word.empty())
        return Parsed<std::vector<int>>::fail(std::string("a channel is missing: ") + std::string(kChannelsAllowed));
    std::size_t start = 0;
    // The <= lets a trailing comma count: in "1," start becomes 2, equal to the size, and the
    // empty part after the comma is refused. Without another comma, start ends one past the size
    // and the loop stops.
    while (start <= word.size()) {
        const std::size_t comma = std::min(word.find(',', start), word.size());
        const std::string_view part = word.substr(start, comma - start);
        if (text::equalsIgnoringCase(part, "all")) {
            for (int k = 1; k <= kChannelCount; ++k)
                channels.push_back(k);
        } else if (const auto dash = part.find('-'); dash != std::string_view::npos && dash > 0) {
            // A range needs both ends, in rising order or equal: "4-4" is channel 4, while "4-1"
            // and "1-" fail. "1-4-6" fails as well, because everything after the first dash is
            // read as one number. A leading dash, as in "-3", does not come here and is reported
            // as a bad channel.
            const auto first = channelNumber(part.substr(0, dash));
            const auto last = channelNumber(part.substr(dash + 1));
            if (!first || !last || *first > *last)
                return Parsed<std::vector<int>>::fail("bad channel range " + quoted(part) + ": " + std::string(kChannelsAllowed));
            for (int k = *first; k <= *last; ++k)
                channels.push_back(k);
        } else if (const auto channel = channelNumber(part)) {
            channels.push_back(*channel);
        } else {
            return Parsed<std::vector<int>>::fail("bad channel " + quoted(part) + ": " + std::string(kChannelsAllowed));
        }
        start = comma + 1;
    }
    // Sorted first because std::unique drops only neighbouring repeats: "3,1-3" gives 3, 1, 2, 3
    // and ends as 1, 2, 3.
    std::sort(channels.begin(), channels.end());
    channels.erase(std::unique(channels.begin(), channels.end()), channels.end());
    return {channels, {}};
}

Parsed<std::vector<int>> parseChannelList(const std::vector<std::string>& words)
{
    if (words.empty())
        return Parsed<std::vector<int>>::fail(std::string("no channel given: ") + std::string(kChannelsAllowed));
    std::vector<int> all;
    for (const auto& word : words) {
        auto parsed = parseChannels(word);
        // The first bad word decides the result; channels gathered from earlier words are dropped.
        if (!parsed)
            return parsed;
        all.insert(all.end(), parsed.value->begin(), parsed.value->end());
    }
    // Each word is already free of repeats, but two words may overlap: "1-3" and "2,5" together
    // give 1, 2, 3, 5.
    std::sort(all.begin(), all.end());
    all.erase(std::unique(all.begin(), all.end()), all.end());
    return {all, {}};
}

Parsed<std::uint16_t> parseMask(std::string_view word)
{
    std::optional<std::uint64_t> value;
    // A bare "0x" is too short for this branch, goes to parseDecimal and fails on the x.
    if (word.size() > 2 && word[0] == '0' && (word[1] == 'x' || word[1] == 'X'))
        value = parseHex(word.substr(2), 0xFFFF);
    else
        value = parseDecimal(word, 0xFFFF);
    if (!value)
        return Parsed<std::uint16_t>::fail("bad mask " + quoted(word) + ": use 0-65535 or 0x0000-0xFFFF");
    return {static_cast<std::uint16_t>(*value), {}};
}

Parsed<std::uint16_t> parseSeconds(std::string_view word)
{
    const auto value = parseDecimal(word, 0xFFFF);
    if (!value)
        return Parsed<std::uint16_t>::fail("bad number of seconds " + quoted(word) + ": use 0-65535");
    return {static_cast<std::uint16_t>(*value), {}};
}

Parsed<std::uint16_t> parsePeriod(std::string_view word)
{
    // Without a colon the word is plain seconds, so "90" is a minute and a half.
    if (word.find(':') == std::string_view::npos) {
        const auto value = parseDecimal(word, 0xFFFF);
        if (!value)
            return Parsed<std::uint16_t>::fail("bad period " + quoted(word) + ": " + std::string(kPeriodAllowed));
        return {static_cast<std::uint16_t>(*value), {}};
    }
    std::uint64_t parts[3] = {};
    std::size_t start = 0;
    for (int i = 0; i < 3; ++i) {
        // The last part runs to the end of the word, so in "1:2:3:4" the seconds would be "3:4",
        // which parseDecimal refuses. "1:30" fails on the missing second colon: hours and minutes
        // alone are not accepted.
        const std::size_t colon = i < 2 ? word.find(':', start) : word.size();
        if (colon == std::string_view::npos)
            return Parsed<std::uint16_t>::fail("bad period " + quoted(word) + ": " + std::string(kPeriodAllowed));
        // The cap of 99 only keeps the parts small. "1:60:00" passes here and is refused by
        // periodFromParts.
        const auto part = parseDecimal(word.substr(start, colon - start), 99);
        if (!part)
            return Parsed<std::uint16_t>::fail("bad period " + quoted(word) + ": " + std::string(kPeriodAllowed));
        parts[i] = *part;
        start = colon + 1;
    }
    const auto period = periodFromParts(static_cast<std::int64_t>(parts[0]), static_cast<std::int64_t>(parts[1]),
                                        static_cast<std::int64_t>(parts[2]));
    if (!period)
        return Parsed<std::uint16_t>::fail("bad period " + quoted(word) + ": " + std::string(kPeriodAllowed));
    return {*period, {}};
}

std::optional<std::uint16_t> periodFromParts(std::int64_t hours, std::int64_t minutes, std::int64_t seconds)
{
    // Checked before the arithmetic, so that negative or huge arguments can neither overflow nor
    // cancel each other out in the total.
    if (hours < 0 || hours > kMostPeriodHours || minutes < 0 || minutes > kMostPeriodMinutes || seconds < 0
        || seconds > kMostPeriodSeconds)
        return std::nullopt;
    // The parts can each be in range and the sum still too long, hence the second test. 18:12:15
    // is 64800 + 720 + 15 = 65535, the most that 16 bits hold.
    const std::int64_t total = hours * 3600 + minutes * 60 + seconds;
    if (total > kLongestPeriod)
        return std::nullopt;
    return static_cast<std::uint16_t>(total);
}

std::string pulseRangeText()
{
    return "1-" + std::to_string(kLongestPulseMs);
}

Parsed<std::uint32_t> parsePulseMs(std::string_view word)
{
    const auto value = parseDecimal(word, kLongestPulseMs);
    // parseDecimal has no lower limit, so zero is refused here.
    if (!value || *value == 0)
        return Parsed<std::uint32_t>::fail("bad pulse length " + quoted(word) + ": use " + pulseRangeText() + " milliseconds");
    return {static_cast<std::uint32_t>(*value), {}};
}

Parsed<bool> parseOnOff(std::string_view word)
{
    if (text::equalsIgnoringCase(word, "on"))
        return {true, {}};
    if (text::equalsIgnoringCase(word, "off"))
        return {false, {}};
    return Parsed<bool>::fail("bad state " + quoted(word) + ": use on or off");
}

std::string formatPeriod(std::uint32_t seconds)
{
    char text[32];
    // Hours are neither padded nor wrapped into days: 3725 gives "1:02:05" and 90000 gives
    // "25:00:00".
    std::snprintf(text, sizeof text, "%u:%02u:%02u", seconds / 3600, seconds % 3600 / 60, seconds % 60);
    return text;
}

std::string formatChannels(std::uint16_t mask, std::string_view separator)
{
    std::string text;
    for (int k = 1; k <= kChannelCount; ++k) {
        // Channel k is bit k-1, so mask 0x0005 with the separator "," gives "1,3". An empty mask
        // gives an empty string.
        if ((mask & (1u << (k - 1))) == 0)
            continue;
        if (!text.empty())
            text += separator;
        text += std::to_string(k);
    }
    return text;
}

std::string formatMask(std::uint16_t mask)
{
    // "0x", four digits and the terminator take seven bytes. The text can be read back by
    // parseMask.
    char text[8];
    std::snprintf(text, sizeof text, "0x%04X", static_cast<unsigned>(mask));
    return text;
}

}  // namespace board
