// The words of channels, masks, periods and pulse lengths, as every program reads them.
#include "core/command_text.h"
#include "tests/core/check.h"

#include <utility>

using namespace board;

namespace {

using Channels = std::vector<int>;

// One row of the channel table. Refusal can share the type of a result because no accepted word
// here yields an empty list.
struct ChannelCase {
    const char* word;
    Channels expected;  // empty: refused
};

// The order is also that of kindNames below, which is indexed by these values, so a new kind needs
// its name at the same place.
enum class Kind { Mask, Seconds, Period, Pulse, Channel };

// -1 can stand for refusal because each accepted value in the table is zero or more; 0 itself is a
// real result, as "0:0:0" shows.
struct NumberCase {
    Kind kind;
    const char* word;
    std::int64_t expected;  // -1: refused
};

// Brings results of different Parsed types to one type, so that a single table and loop can check
// them. A refused word becomes an empty optional, not 0, and its error text travels along for the
// check on the wording.
template <typename T>
std::pair<std::optional<std::int64_t>, std::string> widened(const Parsed<T>& parsed)
{
    return {parsed ? std::optional<std::int64_t>(*parsed.value) : std::nullopt, parsed.error};
}

// Sends the word to the parser its kind selects. There is no default case, so a compiler that
// warns about unhandled enumerators can point out a kind added without a parser.
std::pair<std::optional<std::int64_t>, std::string> parse(Kind kind, const std::string& word)
{
    switch (kind) {
    case Kind::Mask: return widened(parseMask(word));
    case Kind::Seconds: return widened(parseSeconds(word));
    case Kind::Period: return widened(parsePeriod(word));
    case Kind::Channel: return widened(parseChannel(word));
    // Leaves the switch for the return below it, so that the function ends in a return whatever
    // the value.
    case Kind::Pulse: break;
    }
    return widened(parsePulseMs(word));
}

}  // namespace

void commandTextCases()
{
    const Channels all{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    const ChannelCase channels[] = {
        {"5", {5}},
        {"1-4", {1, 2, 3, 4}},
        {"all", all},
        {"ALL", all},
        {"9,1,3-4,3", {1, 3, 4, 9}},  // sorted, each once
        {"1,16", {1, 16}},
        {"0", {}},
        {"17", {}},
        {"4-2", {}},
        {"3-", {}},
        {"five", {}},
        {"1,,2", {}},
        {"+5", {}},
        {"", {}},
    };
    for (const auto& c : channels) {
        const auto parsed = parseChannels(c.word);
        const std::string name = std::string("channels '") + c.word + "'";
        check::equal(name, parsed.value, c.expected.empty() ? std::nullopt : std::optional(c.expected));
        if (c.expected.empty())  // says what is allowed
            check::that(name + " explained", parsed.error.find("1-16") != std::string::npos, parsed.error);
    }

    // Many rows sit on either side of a limit: 18:12:15 is 18 * 3600 + 12 * 60 + 15 = 65535, the
    // most 16 bits hold, and one second more is refused. Minutes stop at 59 even where the total
    // would fit, as 1:99:00 = 9540 would.
    const NumberCase numbers[] = {
        {Kind::Mask, "18", 18},
        {Kind::Mask, "0x0012", 18},
        {Kind::Mask, "0XFFFF", 0xFFFF},
        {Kind::Mask, "65535", 65535},
        {Kind::Mask, "0x10000", -1},
        {Kind::Mask, "65536", -1},
        {Kind::Mask, "-1", -1},
        {Kind::Mask, "0x", -1},
        {Kind::Mask, "0x12G", -1},
        {Kind::Seconds, "65535", 65535},
        {Kind::Seconds, "70000", -1},
        {Kind::Seconds, "1:00:00", -1},
        {Kind::Period, "3661", 3661},
        {Kind::Period, "1:01:01", 3661},
        {Kind::Period, "0:0:0", 0},
        {Kind::Period, "18:12:15", 65535},
        {Kind::Period, "18:12:16", -1},
        {Kind::Period, "1:99:00", -1},
        {Kind::Period, "0:00:60", -1},
        {Kind::Period, "19:00:00", -1},
        {Kind::Period, "1:20", -1},
        {Kind::Period, "1:2:3:4", -1},
        {Kind::Period, "1::3", -1},
        {Kind::Period, "70000", -1},
        {Kind::Pulse, "1", 1},
        {Kind::Pulse, "3600000", 3600000},
        {Kind::Pulse, "0", -1},
        {Kind::Pulse, "3600001", -1},
        {Kind::Pulse, "1000000000000000000000", -1},
        {Kind::Channel, "1", 1},
        {Kind::Channel, "16", 16},
        {Kind::Channel, "0", -1},
        {Kind::Channel, "17", -1},
        {Kind::Channel, "1-2", -1},
        {Kind::Channel, "all", -1},
        // A topic or URL names a channel one way only: a broker's rule for output/5 holds.
        {Kind::Channel, "05", -1},
        {Kind::Channel, "0000000000000000001", -1},
        {Kind::Channel, "+5", -1},
    };
    const char* kindNames[] = {"mask", "seconds", "period", "pulse", "channel"};
    for (const auto& c : numbers) {
        const auto [got, error] = parse(c.kind, c.word);
        const std::string name = std::string(kindNames[static_cast<int>(c.kind)]) + " '" + c.word + "'";
        check::equal(name, got, c.expected < 0 ? std::nullopt : std::optional(c.expected));
        if (c.expected < 0)  // names what was wrong
            check::that(name + " explained", error.find(c.word) != std::string::npos, error);
    }

    // As the timer window counts them.
    check::equal("period 3661 shown", formatPeriod(3661), std::string("1:01:01"));
    // Hours take no padding, minutes and seconds two digits.
    check::equal("period 59 shown", formatPeriod(59), std::string("0:00:59"));
    check::equal("mask shown", formatMask(0x12), std::string("0x0012"));
    check::equal("mask shown in upper case", formatMask(0xBEEF), std::string("0xBEEF"));

    // A period from the timer window's three fields.
    const struct {
        // Signed, so that a row can hold -1 hours, which must be refused like a field that is too
        // large.
        std::int64_t hours, minutes, seconds;
        std::optional<std::int64_t> want;
    } parts[] = {
        {1, 1, 1, 3661},  {18, 12, 15, 65535}, {18, 12, 16, std::nullopt}, {19, 0, 0, std::nullopt},
        {0, 60, 0, std::nullopt}, {0, 0, 60, std::nullopt}, {-1, 0, 0, std::nullopt}, {0, 0, 0, 0},
    };
    for (const auto& row : parts) {
        // The parts are limited one by one as well as in total: 0:60:0 is only 3600 seconds and
        // still must give no result.
        const auto got = periodFromParts(row.hours, row.minutes, row.seconds);
        check::equal("period from " + std::to_string(row.hours) + ":" + std::to_string(row.minutes) + ":"
                         + std::to_string(row.seconds),
                     got ? std::optional<std::int64_t>(*got) : std::nullopt, row.want);
    }
}
