// vantrel16._core: the board-access core bound for Python, with the command-line tool's rules
// (selectors, channel words, one single-bit command per channel, in channel order) and its
// messages. The package's __init__.py re-exports it; __init__.pyi describes it to type checkers.
//
// Docstrings start with a signature line ("name(params)\n--\n\n"): CPython turns that into
// __text_signature__, so help() and inspect show real parameter names instead of *args.
#include "core/board_access.h"
#include "core/board_identity.h"
#include "core/command_text.h"
#include "core/protocol.h"
#include "core/simulated_backend.h"
#include "python/sources.h"
#include "python/testing.h"
#include "python/waiting.h"

#include <pybind11/operators.h>
#include <pybind11/stl.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <limits>
#include <map>
#include <mutex>
#include <optional>

namespace vantrel16py {
namespace {

using board::BoardSession;
using board::BoardState;

constexpr double kDefaultTimeoutSeconds = 2.0;  // as vantrel16ctl's --timeout
constexpr std::uint32_t kDefaultPulseMs = 500;
constexpr int kMostSimulatedBoards = 64;  // as VANTREL16_SIMULATE
constexpr const char* kHowToChoose = "choose one with vantrel16.open(ID), ID its id, serial, USB port or node";

// ---- Exceptions: one class per exit status of the command-line tool.

struct Exceptions {
    py::handle error;
    py::handle notFound;
    py::handle ambiguous;
    py::handle accessDenied;
    py::handle boardError;
    py::handle timeout;
};
Exceptions exceptions;  // alive as long as the process: the module holds them too

py::handle defineException(py::module_& m, const char* name, const char* doc, const py::tuple& bases)
{
    const std::string qualified = std::string("vantrel16.") + name;
    PyObject* type = PyErr_NewExceptionWithDoc(qualified.c_str(), doc, bases.ptr(), nullptr);
    if (!type)
        throw py::error_already_set();
    m.add_object(name, type);
    return type;
}

[[noreturn]] void raise(py::handle type, const std::string& message)
{
    PyErr_SetString(type.ptr(), message.c_str());
    throw py::error_already_set();
}

py::handle exceptionFor(board::Failure::Kind kind)
{
    using Kind = board::Failure::Kind;
    switch (kind) {
    case Kind::NotFound: return exceptions.notFound;
    case Kind::Ambiguous: return exceptions.ambiguous;
    case Kind::AccessDenied: return exceptions.accessDenied;
    case Kind::Timeout: return exceptions.timeout;
    case Kind::Io:
    case Kind::None: break;
    }
    return exceptions.boardError;
}

[[noreturn]] void raise(const board::Failure& failure)
{
    raise(exceptionFor(failure.kind), failure.message);
}

// As Python's files say it.
[[noreturn]] void raiseClosed()
{
    throw py::value_error("I/O operation on closed board");
}

// ---- What Python hands us, read with the command-line tool's parsers and messages.

std::string typeName(py::handle value)
{
    return Py_TYPE(value.ptr())->tp_name;
}

// A number as its decimal word, or a word as it is: "5", "1-4", "all", "0x0012".
std::optional<std::string> wordOf(py::handle value)
{
    if (py::isinstance<py::str>(value))
        return value.cast<std::string>();
    PyObject* index = PyNumber_Index(value.ptr());  // int and what stands for one, never a float
    if (!index) {
        PyErr_Clear();
        return std::nullopt;
    }
    return py::str(py::reinterpret_steal<py::object>(index)).cast<std::string>();
}

template <typename T>
T valueOrThrow(board::Parsed<T> parsed)
{
    if (!parsed)
        throw py::value_error(parsed.error);
    return std::move(*parsed.value);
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

std::vector<board::Command> commandsFor(const std::vector<int>& channels, bool on)
{
    std::vector<board::Command> commands;
    for (const int k : channels)
        commands.push_back(board::switchCommand(k, on));
    return commands;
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
    if (truth < 0)
        throw py::error_already_set();
    return truth != 0;
}

// {channel: state}: the commands in channel order, each channel once.
std::vector<board::Command> settingsOf(py::handle mapping)
{
    if (!PyMapping_Check(mapping.ptr()) || !py::hasattr(mapping, "items"))
        throw py::type_error("set() takes a mapping of channel to state, such as {1: True, 12: False}, not "
                             + typeName(mapping));
    std::map<int, bool> settings;
    for (const auto item : mapping.attr("items")()) {
        const auto pair = item.cast<py::tuple>();
        const auto channels = valueOrThrow(board::parseChannels(channelWord(pair[0])));
        const py::handle state = pair[1];
        // A word says on or off; bool("off") would say on.
        const bool on = py::isinstance<py::str>(state) ? valueOrThrow(board::parseOnOff(state.cast<std::string>()))
                                                       : truthOf(state);
        for (const int channel : channels) {
            const auto [it, added] = settings.emplace(channel, on);
            if (!added && it->second != on)
                throw py::value_error("channel " + std::to_string(channel) + " is set both on and off");
        }
    }
    if (settings.empty())
        throw py::value_error("set() needs at least one channel, such as {1: True, 12: False}");
    std::vector<board::Command> commands;
    for (const auto& [channel, on] : settings)
        commands.push_back(board::switchCommand(channel, on));
    return commands;
}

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

// ---- What boards() lists and State.

struct BoardInfo {
    std::string id, path, port, serial, product, vid, pid;
};

BoardInfo infoOf(const board::FoundBoard& found)
{
    const auto& info = found.info;
    return {found.id, info.path, info.port, info.serialNumber, info.productString, board::hex4(info.vendorId),
            board::hex4(info.productId)};
}

std::string repr(const BoardInfo& info)
{
    auto quoted = [](const std::string& text) { return py::repr(py::str(text)).cast<std::string>(); };
    return "BoardInfo(id=" + quoted(info.id) + ", path=" + quoted(info.path) + ", port=" + quoted(info.port)
           + ", serial=" + quoted(info.serial) + ", product=" + quoted(info.product) + ", vid=" + quoted(info.vid)
           + ", pid=" + quoted(info.pid) + ")";
}

py::tuple channelStates(std::uint16_t mask)
{
    py::tuple states(board::kChannelCount);
    for (int k = 1; k <= board::kChannelCount; ++k)
        states[static_cast<std::size_t>(k - 1)] = py::bool_(BoardState::on(mask, k));
    return states;
}

std::string hexMask(std::uint16_t mask)
{
    char text[8];
    std::snprintf(text, sizeof text, "0x%04X", mask);
    return text;
}

std::string hostOf(const Source& source)
{
    return source.host.empty() ? board::hostName() : source.host;
}

// ---- One open board.

class Board {
public:
    Board(std::shared_ptr<hid::Backend> backend, board::FoundBoard found, std::unique_ptr<BoardSession> session)
        : backend_(std::move(backend)), found_(std::move(found)), writer_(std::move(session))
    {
    }

    const board::FoundBoard& found() const { return found_; }
    bool closed() const { return closed_; }

    void close()
    {
        py::gil_scoped_release released;
        std::lock_guard lock(writing_);
        closed_ = true;
        writer_.reset();
    }

    // Writes `commands` in order; none after one that fails.
    void send(const std::vector<board::Command>& commands)
    {
        board::Failure failure;
        bool wasClosed = false;
        {
            py::gil_scoped_release released;  // a board that does not take its reports blocks the write
            std::lock_guard lock(writing_);
            if (!writer_)
                wasClosed = true;
            else
                failure = sendLocked(*writer_, commands);
        }
        if (wasClosed)
            raiseClosed();
        if (failure)
            raise(failure);
    }

    void pulse(const std::vector<int>& channels, std::uint32_t ms)
    {
        // Kept until what went on is off again, even if another thread closes the board meanwhile.
        std::shared_ptr<BoardSession> session;
        std::vector<int> switchedOn;
        board::Failure failure;
        {
            py::gil_scoped_release released;
            std::lock_guard lock(writing_);
            session = writer_;
            for (const int k : channels) {
                if (!session)
                    break;
                if (!session->send(board::switchCommand(k, true))) {
                    failure = board::writeFailure(found_, *session);
                    break;
                }
                switchedOn.push_back(k);
            }
        }
        if (!session)
            raiseClosed();

        std::exception_ptr stopped;  // what a signal handler raised during the wait: KeyboardInterrupt
        if (!failure) {
            try {
                sleepUntil(Clock::now() + std::chrono::milliseconds(ms));
            } catch (const py::error_already_set&) {
                stopped = std::current_exception();
            }
        }

        // Whatever happened, what was switched on goes off again.
        board::Failure offFailure;
        {
            py::gil_scoped_release released;
            std::lock_guard lock(writing_);
            for (const int k : switchedOn) {
                if (!session->send(board::switchCommand(k, false)) && !offFailure)
                    offFailure = board::writeFailure(found_, *session);
            }
        }
        if (failure)
            raise(failure);
        if (offFailure && stopped) {
            try {
                std::rethrow_exception(stopped);
            } catch (py::error_already_set& interruption) {
                py::raise_from(interruption, exceptionFor(offFailure.kind).ptr(), offFailure.message.c_str());
                throw py::error_already_set();
            }
        }
        if (offFailure)
            raise(offFailure);
        if (stopped)
            std::rethrow_exception(stopped);
    }

    // A handle of its own for reading: it gets the reports that come from now on, so nothing
    // read is older than the call, and readers never queue behind commands.
    std::unique_ptr<BoardSession> openReader()
    {
        if (closed_)
            raiseClosed();
        BoardSession::Opened opened;
        {
            py::gil_scoped_release released;
            opened = BoardSession::open(*backend_, found_.info);
        }
        if (!opened.session) {
            // Its node is gone: unplugged since it was opened, which a reader would have seen.
            if (opened.error.code == ENOENT || opened.error.code == ENODEV)
                raise(board::statusFailure(found_, {BoardSession::Status::Kind::Gone, {}, {}}, 0));
            raise(board::openFailure(found_, opened.error));
        }
        return std::move(opened.session);
    }

    BoardState nextState(BoardSession& reader, const Timeout& timeout)
    {
        using Kind = BoardSession::Status::Kind;
        const auto deadline = timeout.deadline();
        BoardSession::Status status;
        bool timedOut = false;
        bool closedMeanwhile = false;
        untilDone([&] {
            if (closed_) {
                closedMeanwhile = true;
                return true;
            }
            int stepMs = kStepMs;
            if (deadline) {
                const long long left = msUntil(*deadline);
                if (left <= 0) {
                    timedOut = true;
                    return true;
                }
                stepMs = static_cast<int>(std::min<long long>(left, kStepMs));
            }
            // nextStatus asks before its first read and again after any read that ended without a
            // report, which is what a signal does to a read on the main thread: end the step
            // there and let the handler run.
            bool asked = false;
            status = reader.nextStatus(stepMs, [&asked] { return std::exchange(asked, true); });
            return status.kind != Kind::Timeout && status.kind != Kind::Interrupted;
        });
        if (closedMeanwhile)
            raiseClosed();
        if (timedOut)
            raise(board::statusFailure(found_, BoardSession::Status{}, timeout.ms));
        if (const auto failure = board::statusFailure(found_, status, timeout.ms))
            raise(failure);
        return status.state;
    }

    BoardState status(const Timeout& timeout)
    {
        const auto reader = openReader();
        return nextState(*reader, timeout);
    }

private:
    board::Failure sendLocked(BoardSession& session, const std::vector<board::Command>& commands)
    {
        for (const auto& command : commands) {
            if (!session.send(command))
                return board::writeFailure(found_, session);
        }
        return {};
    }

    // Declared first, so that the sessions on it close before it goes.
    std::shared_ptr<hid::Backend> backend_;
    board::FoundBoard found_;
    std::mutex writing_;  // one command at a time on the handle, whichever thread sends it
    std::shared_ptr<BoardSession> writer_;  // null once closed
    std::atomic<bool> closed_ = false;
};

std::string repr(const Board& board)
{
    auto quoted = [](const std::string& text) { return py::repr(py::str(text)).cast<std::string>(); };
    return "<vantrel16.Board id=" + quoted(board.found().id) + " path=" + quoted(board.found().info.path)
           + (board.closed() ? " closed>" : ">");
}

// The states of one board as they change, on a handle of its own.
class Watch {
public:
    Watch(std::shared_ptr<Board> board, std::unique_ptr<BoardSession> reader, Timeout timeout)
        : board_(std::move(board)), reader_(std::move(reader)), timeout_(timeout)
    {
    }

    BoardState next()
    {
        const Busy busy(*this);
        if (!reader_)
            throw py::stop_iteration();
        for (;;) {
            const BoardState state = board_->nextState(*reader_, timeout_);
            if (!last_ || *last_ != state) {
                last_ = state;
                return state;
            }
            // Reports that change nothing keep coming: look for Ctrl-C between them too.
            if (PyErr_CheckSignals() != 0)
                throw py::error_already_set();
        }
    }

    void close()
    {
        const Busy busy(*this);
        reader_.reset();
    }

private:
    // As a generator says "already executing": one thread at a time may wait on a watch.
    class Busy {
    public:
        explicit Busy(Watch& watch) : watch_(watch)
        {
            if (watch_.busy_.exchange(true))
                throw py::value_error("this watch is waiting in another thread");
        }
        ~Busy() { watch_.busy_ = false; }
        Busy(const Busy&) = delete;
        Busy& operator=(const Busy&) = delete;

    private:
        Watch& watch_;
    };

    std::shared_ptr<Board> board_;
    std::unique_ptr<BoardSession> reader_;  // null once closed
    Timeout timeout_;
    std::optional<BoardState> last_;
    std::atomic<bool> busy_ = false;
};

// Virtual boards in place of the real devices while a with block lasts.
class Simulation {
public:
    explicit Simulation(int count) : count_(count)
    {
        if (count < 0 || count > kMostSimulatedBoards)
            throw py::value_error("simulate() takes 0-" + std::to_string(kMostSimulatedBoards) + " boards, not "
                                  + std::to_string(count));
    }

    std::vector<BoardInfo> enter()
    {
        if (backend_)
            throw py::value_error("this simulate() block is already in use");
        backend_ = std::make_shared<sim::SimulatedBackend>();
        backend_->setKeepsWrites(false);
        for (int i = 0; i < count_; ++i)
            backend_->attachBoard();
        putInPlace({backend_, {}});
        std::vector<BoardInfo> infos;
        for (const auto& found : board::findBoards({backend_.get()}, board::hostName()))
            infos.push_back(infoOf(found));
        return infos;
    }

    void exit()
    {
        if (!backend_)
            return;
        takeAway(backend_.get());
        // Boards still open see theirs go away, as with a real one unplugged.
        for (sim::SimulatedBoard* board : backend_->boards())
            backend_->detachBoard(*board);
        py::gil_scoped_release released;  // its heartbeat thread ends
        backend_.reset();
    }

private:
    int count_;
    std::shared_ptr<sim::SimulatedBackend> backend_;
};

std::vector<BoardInfo> listBoards()
{
    const Source source = currentSource();
    const std::string host = hostOf(source);
    std::vector<board::FoundBoard> found;
    {
        py::gil_scoped_release released;
        found = board::findBoards({source.backend.get()}, host);
    }
    std::vector<BoardInfo> infos;
    for (const auto& one : found)
        infos.push_back(infoOf(one));
    return infos;
}

std::shared_ptr<Board> openBoard(const std::optional<std::string>& selector)
{
    if (selector && selector->empty())
        throw py::value_error("open() takes a board's id, serial, USB port or device node, or None for the only "
                              "board; '' names none");
    const Source source = currentSource();
    const std::string host = hostOf(source);
    board::OpenedBoard opened;
    {
        py::gil_scoped_release released;
        opened = board::openBoard({source.backend.get()}, host, selector ? &*selector : nullptr, kHowToChoose);
    }
    if (opened.failure)
        raise(opened.failure);
    return std::make_shared<Board>(source.backend, std::move(opened.board), std::move(opened.session));
}

void defineExceptions(py::module_& m)
{
    const py::handle exception = PyExc_Exception;
    exceptions.error = defineException(m, "Error", "Base class of the errors that boards and their access raise.",
                                       py::make_tuple(exception));
    const py::handle error = exceptions.error;
    exceptions.notFound = defineException(
        m, "NotFound", "No board present, or none that the selector names.\n\nThe message lists the boards present.",
        py::make_tuple(error, py::handle(PyExc_LookupError)));
    exceptions.ambiguous = defineException(
        m, "Ambiguous", "Several boards could be meant.\n\nThe message lists them and says how to choose.",
        py::make_tuple(error, py::handle(PyExc_LookupError)));
    exceptions.accessDenied = defineException(
        m, "AccessDenied",
        "The system does not let us open the board.\n\nThe message says how to get access (udev rule, group).",
        py::make_tuple(error, py::handle(PyExc_PermissionError)));
    exceptions.boardError = defineException(
        m, "BoardError", "The board failed us: a write or a read failed, or the board went away.",
        py::make_tuple(error, py::handle(PyExc_OSError)));
    exceptions.timeout = defineException(m, "Timeout", "No status report came within the timeout.",
                                         py::make_tuple(error, py::handle(PyExc_TimeoutError)));
}

void defineState(py::module_& m)
{
    py::class_<BoardState>(m, "State",
                           "What one status report of a board says.\n\n"
                           "outputs and inputs are tuples of 16 bools, element k-1 for channel k; the\n"
                           "masks have bit k-1 for channel k. Output states are what the board reported,\n"
                           "not what was last commanded.")
        .def(py::init([](const py::object& outputsMask, const py::object& inputsMask) {
                 return BoardState{maskOf(outputsMask), maskOf(inputsMask)};
             }),
             py::arg("outputs_mask") = 0, py::arg("inputs_mask") = 0,
             "__init__(self, /, outputs_mask=0, inputs_mask=0)\n--\n\n"
             "A state as a board would report it, for comparing with what status() and watch() give.")
        .def_property_readonly(
            "outputs", [](const BoardState& state) { return channelStates(state.outputs); },
            "The 16 outputs as bools: element k-1 is output k.")
        .def_property_readonly(
            "inputs", [](const BoardState& state) { return channelStates(state.inputs); },
            "The 16 inputs as bools: element k-1 is input k.")
        .def_readonly("outputs_mask", &BoardState::outputs, "The outputs as a mask: bit k-1 is output k.")
        .def_readonly("inputs_mask", &BoardState::inputs, "The inputs as a mask: bit k-1 is input k.")
        .def(py::self == py::self, "__eq__(self, other, /)\n--\n\n")
        .def(py::self != py::self, "__ne__(self, other, /)\n--\n\n")
        .def(
            "__hash__", [](const BoardState& state) { return py::hash(py::make_tuple(state.outputs, state.inputs)); },
            "__hash__(self, /)\n--\n\n")
        .def(
            "__repr__",
            [](const BoardState& state) {
                return "State(outputs_mask=" + hexMask(state.outputs) + ", inputs_mask=" + hexMask(state.inputs) + ")";
            },
            "__repr__(self, /)\n--\n\n");
}

void defineBoardInfo(py::module_& m)
{
    py::class_<BoardInfo>(m, "BoardInfo", "A board present, as boards() lists it.")
        .def_readonly("id", &BoardInfo::id,
                      "The board's id: its serial when no other board present shares it, else\n"
                      "<host>_port_<USB port>, else <host>_<node>.")
        .def_readonly("path", &BoardInfo::path, "Its device node, such as '/dev/hidraw3'.")
        .def_readonly("port", &BoardInfo::port, "The USB port it hangs on, such as '1-1.2'; '' when not on USB.")
        .def_readonly("serial", &BoardInfo::serial, "Its serial number; may be ''.")
        .def_readonly("product", &BoardInfo::product, "Its product string.")
        .def_readonly("vid", &BoardInfo::vid, "Its vendor ID as four upper-case hex digits, such as '0838'.")
        .def_readonly("pid", &BoardInfo::pid, "Its product ID as four upper-case hex digits, such as '0538'.")
        .def("__repr__", [](const BoardInfo& info) { return repr(info); }, "__repr__(self, /)\n--\n\n");
}

void defineBoard(py::module_& m)
{
    py::class_<Board, std::shared_ptr<Board>>(
        m, "Board",
        "One open board, from vantrel16.open().\n\n"
        "Use it in a with block, or call close() when done. Commands switch one channel\n"
        "per command report, in channel order, as the window and vantrel16ctl do.\n"
        "Channels are numbers 1-16, or the command line's words: '1-4', '1,3', 'all'.\n"
        "Calls that wait release the interpreter lock, and Ctrl-C (KeyboardInterrupt)\n"
        "ends them. One board may be used from several threads at once.")
        .def_property_readonly(
            "id", [](const Board& board) { return board.found().id; }, "The board's id, as boards() lists it.")
        .def_property_readonly(
            "path", [](const Board& board) { return board.found().info.path; }, "Its device node.")
        .def_property_readonly(
            "info", [](const Board& board) { return infoOf(board.found()); }, "All that boards() says about it.")
        .def_property_readonly(
            "closed", [](const Board& board) { return board.closed(); }, "Whether close() was called.")
        .def(
            "on", [](Board& board, const py::args& channels) { board.send(commandsFor(channelsOf(channels), true)); },
            "on(self, /, *channels)\n--\n\n"
            "Switch outputs on: on(5), on(1, 2, 3), on('1-4').\n\n"
            "ValueError for a channel outside 1-16 or none at all; nothing is sent then.")
        .def(
            "off", [](Board& board, const py::args& channels) { board.send(commandsFor(channelsOf(channels), false)); },
            "off(self, /, *channels)\n--\n\n"
            "Switch outputs off: off(5), off(1, 2, 3), off('all').")
        .def(
            "set", [](Board& board, const py::object& settings) { board.send(settingsOf(settings)); },
            py::arg("settings"),
            "set(self, /, settings)\n--\n\n"
            "Switch several outputs, each as given: set({1: True, 12: False}).\n\n"
            "States are bools (or 'on'/'off'); the commands go out in channel order.")
        .def(
            "write",
            [](Board& board, const py::object& mask, std::optional<double> timeout) {
                const std::uint16_t wanted = maskOf(mask);
                const BoardState state = board.status(Timeout::from(timeout));
                std::vector<board::Command> commands;
                for (int k = 1; k <= board::kChannelCount; ++k) {
                    const bool on = BoardState::on(wanted, k);
                    if (on != BoardState::on(state.outputs, k))
                        commands.push_back(board::switchCommand(k, on));
                }
                board.send(commands);
            },
            py::arg("mask"), py::arg("timeout") = kDefaultTimeoutSeconds,
            "write(self, /, mask, timeout=2.0)\n--\n\n"
            "Make the outputs equal a mask (bit k-1 for output k), such as 0x0012.\n\n"
            "Reads the state first (waiting up to timeout seconds, as status() does) and\n"
            "switches only the outputs that differ.")
        .def(
            "reset", [](Board& board) { board.send({{board::cmdStopReset, 0, board::kStopResetFromPanel}}); },
            "reset(self, /)\n--\n\n"
            "Switch every output off (command 4, 0, 77).")
        .def(
            "pulse",
            [](Board& board, const py::args& channels, const py::object& ms) {
                const auto picked = channelsOf(channels);
                board.pulse(picked, pulseMsOf(ms));
            },
            py::arg("ms") = kDefaultPulseMs,
            "pulse(self, /, *channels, ms=500)\n--\n\n"
            "Switch outputs on, wait ms milliseconds (1-3600000), and switch them off again.\n\n"
            "Blocks for the pulse. The outputs go off again even when a signal handler\n"
            "raises during the wait (Ctrl-C: KeyboardInterrupt; a SIGTERM handler that\n"
            "calls sys.exit()); the exception follows once they are off.")
        .def(
            "status",
            [](Board& board, std::optional<double> timeout) { return board.status(Timeout::from(timeout)); },
            py::arg("timeout") = kDefaultTimeoutSeconds,
            "status(self, /, timeout=2.0)\n--\n\n"
            "Wait for the board's next status report and return its State.\n\n"
            "timeout is in seconds, None waits for ever; Timeout when no report comes in\n"
            "time. The report is one sent after the call, never an older one.")
        .def(
            "watch",
            [](const std::shared_ptr<Board>& board, std::optional<double> timeout) {
                const auto limit = Timeout::from(timeout);
                return std::make_unique<Watch>(board, board->openReader(), limit);
            },
            py::arg("timeout") = py::none(),
            "watch(self, /, timeout=None)\n--\n\n"
            "Iterate over the board's states: the first report, then every one that differs.\n\n"
            "Ends only with an exception: KeyboardInterrupt (Ctrl-C), BoardError when the\n"
            "board goes away, Timeout when no report comes within timeout seconds of the\n"
            "last (None: no limit), ValueError once the board is closed.")
        .def(
            "timer_load",
            [](Board& board, const py::object& seconds) {
                const auto words = board::splitWord(secondsOf(seconds));
                board.send({{board::cmdTimerLoad, words.p1, words.p2}});
            },
            py::arg("seconds"),
            "timer_load(self, /, seconds)\n--\n\n"
            "Load the board's countdown with seconds, 0-65535 (command 5, high byte first).")
        .def(
            "timer_start", [](Board& board) { board.send({{board::cmdTimerStart, 0, board::kTimerStartParam}}); },
            "timer_start(self, /)\n--\n\n"
            "Start the countdown (command 6, 0, 7).")
        .def(
            "timer_elapsed",
            [](Board& board) { board.send({{board::cmdTimerElapsed, 0, board::kTimerElapsedParam}}); },
            "timer_elapsed(self, /)\n--\n\n"
            "Tell the board that a period has elapsed (command 7, 0, 18).")
        .def(
            "timer_stop", [](Board& board) { board.send({{board::cmdStopReset, 0, board::kStopResetFromTimer}}); },
            "timer_stop(self, /)\n--\n\n"
            "Stop the countdown (command 4, 0, 12).")
        .def("close", &Board::close,
             "close(self, /)\n--\n\n"
             "Close the board. Closing again does nothing; any other call then raises\n"
             "ValueError.")
        .def(
            "__enter__", [](const std::shared_ptr<Board>& board) { return board; }, "__enter__(self, /)\n--\n\n")
        .def(
            "__exit__", [](Board& board, const py::args&) { board.close(); },
            "__exit__(self, /, *exc_info)\n--\n\n"
            "Close the board.")
        .def("__repr__", [](const Board& board) { return repr(board); }, "__repr__(self, /)\n--\n\n");

    py::class_<Watch>(m, "Watch", "The states of a board as they change, from Board.watch().")
        .def(
            "__iter__", [](py::object self) { return self; }, "__iter__(self, /)\n--\n\n")
        .def("__next__", &Watch::next, "__next__(self, /)\n--\n\n")
        .def("close", &Watch::close,
             "close(self, /)\n--\n\n"
             "Stop watching; the iteration ends.");
}

void defineSimulation(py::module_& m)
{
    py::class_<Simulation>(m, "Simulation", "Virtual boards in place of the real ones, from vantrel16.simulate().")
        .def("__enter__", &Simulation::enter,
             "__enter__(self, /)\n--\n\n"
             "Put the virtual boards in place; returns what boards() now lists.")
        .def(
            "__exit__", [](Simulation& simulation, const py::args&) { simulation.exit(); },
            "__exit__(self, /, *exc_info)\n--\n\n"
            "Take the virtual boards away: boards still open on them see them go.");
}

}  // namespace
}  // namespace vantrel16py

PYBIND11_MODULE(_core, m)
{
    using namespace vantrel16py;
    py::options options;
    options.disable_function_signatures();  // the docstrings carry them, for __text_signature__

    // Classes and functions take their __module__ from the module's name while they are made:
    // help(), repr() and tracebacks then name the public package, not its compiled part.
    const py::object ownName = m.attr("__name__");
    m.attr("__name__") = "vantrel16";
    defineExceptions(m);
    defineState(m);
    defineBoardInfo(m);
    defineBoard(m);
    defineSimulation(m);
    m.attr("__name__") = ownName;

    // The package wraps these in Python functions, which carry their documentation: pydoc takes a
    // compiled function for a method of the capsule that pybind11 binds it to, and says so.
    m.def("boards", &listBoards);
    m.def("open", &openBoard, py::arg("selector"));
    m.def("simulate", [](int count) { return Simulation(count); }, py::arg("n"));
    m.attr("__version__") = VANTREL_VERSION;

    defineTesting(m);
}
