// What Python hands the module, read with the command-line tool's parsers and messages: a
// number or a word for a channel, a mask, seconds, a pulse length, settings, a timeout.
#pragma once

#include "core/command_text.h"
#include "core/protocol.h"
#include "python/waiting.h"

#include <pybind11/pybind11.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace vantrel16py {

std::string typeName(py::handle value);
// A number as its decimal word, or a word as it is: "5", "1-4", "all", "0x0012".
std::optional<std::string> wordOf(py::handle value);

template <typename T>
T valueOrThrow(board::Parsed<T> parsed)
{
    if (!parsed)
        throw py::value_error(parsed.error);
    return std::move(*parsed.value);
}

std::string channelWord(py::handle value);
std::vector<int> channelsOf(const py::args& values);
std::uint16_t maskOf(py::handle value);
std::uint16_t secondsOf(py::handle value);
std::uint32_t pulseMsOf(py::handle value);
bool truthOf(py::handle value);
// {channel: state}: the commands in channel order, each channel once.
std::vector<board::Command> settingsOf(py::handle mapping);

// How long to wait for a status report: seconds, or None for ever.
struct Timeout {
    std::optional<Clock::duration> limit;  // none: for ever
    int ms = 0;                            // as the messages say it

    static Timeout from(std::optional<double> seconds)
    {
        if (!seconds)
            return {};
        if (!(*seconds > 0))  // NaN too
            throw py::value_error("timeout must be a positive number of seconds, or None to wait for ever, not "
                                  + py::repr(py::float_(*seconds)).cast<std::string>());
        // Beyond what the messages count in milliseconds (24 days) nobody waits for a report: that
        // is for ever, and no clock overflows either.
        if (*seconds * 1000 > std::numeric_limits<int>::max())
            return {};
        const auto limit = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(*seconds));
        return {limit, static_cast<int>(std::llround(*seconds * 1000))};
    }
    std::optional<Clock::time_point> deadline() const
    {
        if (!limit)
            return std::nullopt;
        return Clock::now() + *limit;
    }
};

}  // namespace vantrel16py
