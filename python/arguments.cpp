/*
 * Converts Python arguments into the board's channels, masks, times and commands. Numbers and
 * strings alike become words first, so one set of board parsers judges both. A value of the wrong
 * type raises a type error here that names the type; ranges are left to the parsers, whose results
 * pass through valueOrThrow().
 */
#include "python/arguments.h"

#include "core/switching.h"

namespace vantrel16py {

std::string typeName(py::handle value)
{
    return Py_TYPE(value.ptr())->tp_name;
}

std::optional<std::string> wordOf(py::handle value)
{
    if (py::isinstance<py::str>(value))
        return value.cast<std::string>();
    PyObject* index = PyNumber_Index(value.ptr());  // int and what stands for one, never a float
    if (!index) {
        // The Python error must not stay pending, since the caller goes on and raises its own.
        PyErr_Clear();
        return std::nullopt;
    }
    // PyNumber_Index returned a new reference, which the stolen object releases. The int 12 comes
    // out as "12".
    return py::str(py::reinterpret_steal<py::object>(index)).cast<std::string>();
}

std::string channelWord(py::handle value)
{
    const auto word = wordOf(value);
    if (!word)
        throw py::type_error("a channel is a number 1-16 or a word such as '1-4' or 'all', not " + typeName(value));
    return *word;
}

std::vector<int> channelsOf(const py::args& values)
{
    std::vector<std::string> words;
    for (const auto value : values)
        words.push_back(channelWord(value));
    return valueOrThrow(board::parseChannelList(words));
}

std::uint16_t maskOf(py::handle value)
{
    const auto word = wordOf(value);
    if (!word)
        throw py::type_error("a mask is a number 0-65535 or a word such as '0x0012', not " + typeName(value));
    return valueOrThrow(board::parseMask(*word));
}

std::uint16_t secondsOf(py::handle value)
{
    const auto word = wordOf(value);
    if (!word)
        throw py::type_error("seconds are a whole number 0-65535, not " + typeName(value));
    return valueOrThrow(board::parseSeconds(*word));
}

std::uint32_t pulseMsOf(py::handle value)
{
    const auto word = wordOf(value);
    if (!word)
        throw py::type_error("a pulse lasts a whole number of milliseconds, 1-3600000, not " + typeName(value));
    return valueOrThrow(board::parsePulseMs(*word));
}

bool truthOf(py::handle value)
{
    const int truth = PyObject_IsTrue(value.ptr());
    // -1 means that the object's own truth test raised; that Python exception is passed on
    // unchanged.
    if (truth < 0)
        throw py::error_already_set();
    return truth != 0;
}

std::vector<board::Command> settingsOf(py::handle mapping)
{
    // Lists and strings pass PyMapping_Check too, so items() is asked for as well.
    if (!PyMapping_Check(mapping.ptr()) || !py::hasattr(mapping, "items"))
        throw py::type_error("set() takes a mapping of channel to state, such as {1: True, 12: False}, not "
                             + typeName(mapping));
    board::SwitchSettings settings;
    for (const auto item : mapping.attr("items")()) {
        // The tuple keeps the state alive, as `state` below is only a borrowed handle.
        const auto pair = item.cast<py::tuple>();
        // One key may name several channels, such as '1-4', and they all get the same state.
        const auto channels = valueOrThrow(board::parseChannels(channelWord(pair[0])));
        const py::handle state = pair[1];
        // A word says on or off; bool("off") would say on.
        const bool on = py::isinstance<py::str>(state) ? valueOrThrow(board::parseOnOff(state.cast<std::string>()))
                                                       : truthOf(state);
        if (!settings.add(channels, on))
            throw py::value_error(settings.why());
    }
    if (settings.empty())
        throw py::value_error("set() needs at least one channel, such as {1: True, 12: False}");
    // Commands are built only after every entry was accepted, so one bad entry yields none at all.
    return board::switchCommands(settings.switches());
}

}  // namespace vantrel16py
