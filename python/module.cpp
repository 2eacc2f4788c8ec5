// vantrel16._core: the board-access core bound for Python, with the command-line tool's rules
// (selectors, channel words, one single-bit command per channel, in channel order) and its
// messages. The package's __init__.py re-exports it; __init__.pyi describes it to type checkers.
//
// Docstrings start with a signature line ("name(params)\n--\n\n"): CPython turns that into
// __text_signature__, so help() and inspect show real parameter names instead of *args.
#include "python/arguments.h"
#include "python/boards.h"
#include "python/errors.h"
#include "python/testing.h"

#include <pybind11/operators.h>
#include <pybind11/stl.h>

namespace vantrel16py {
namespace {

constexpr double kDefaultTimeoutSeconds = 2.0;  // as vantrel16ctl's --timeout
constexpr std::uint32_t kDefaultPulseMs = 500;

// Fills the handles that exceptionFor() reads, so it has to run before a call can fail with one of
// them. The base class comes first because the other five put its handle into their bases.
void defineExceptions(py::module_& m)
{
    const py::handle exception = PyExc_Exception;
    exceptions.error = defineException(m, "Error", "Base class of the errors that boards and their access raise.",
                                       py::make_tuple(exception));
    const py::handle error = exceptions.error;
    // The second base lets callers catch a built-in class instead: except LookupError takes both
    // NotFound and Ambiguous, while except vantrel16.Error takes every class made here.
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
    // raise() sets the error with a message alone, so errno stays None although this is an
    // OSError; the cause is in the text.
    exceptions.boardError = defineException(
        m, "BoardError", "The board failed us: a write or a read failed, or the board went away.",
        py::make_tuple(error, py::handle(PyExc_OSError)));
    // Python's TimeoutError and PermissionError derive from OSError, so except OSError catches
    // Timeout and AccessDenied as well as BoardError.
    exceptions.timeout = defineException(m, "Timeout", "No status report came within the timeout.",
                                         py::make_tuple(error, py::handle(PyExc_TimeoutError)));
}

// Binds a state as a value that works in sets and as a dict key: the hash is made from both masks,
// and the attributes are read-only, so it cannot change later. Without __hash__ states would be
// unhashable, since pybind11 sets it to None for a class that defines only __eq__.
void defineState(py::module_& m)
{
    py::class_<BoardState>(m, "State",
                           "What one status report of a board says.\n\n"
                           "outputs and inputs are tuples of 16 bools, element k-1 for channel k; the\n"
                           "masks have bit k-1 for channel k. Output states are what the board reported,\n"
                           "not what was last commanded.")
        .def(py::init([](const py::object& outputsMask, const py::object& inputsMask) {
                 // maskOf checks both arguments as it does for write(), so a mask that write()
                 // refuses fails here too. State(0x0012).outputs has True at elements 1 and 4, for
                 // outputs 2 and 5.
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
                return "State(outputs_mask=" + board::formatMask(state.outputs)
                       + ", inputs_mask=" + board::formatMask(state.inputs) + ")";
            },
            "__repr__(self, /)\n--\n\n");
}

// The strings are copied when the board is found, so a BoardInfo does not follow a board that is
// unplugged or moved to another port. No constructor is bound for Python.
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

// Arguments are converted before anything is sent, so one that is refused leaves the outputs as
// they were. Conversion needs the interpreter lock; the Board methods release it themselves around
// writes and waits, so the lambdas here must not. __exit__ returns None, so an exception from the
// with block goes on once the board is closed.
void defineBoard(py::module_& m)
{
    // Held by shared_ptr because a Watch keeps its board too: in "for state in open(ID).watch()"
    // no Python name refers to the board, yet it must outlive the loop. __enter__ hands the same
    // pointer back, so the with target is the same object.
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
            "on", [](Board& board, const py::args& channels) { board.send(board::switchCommands(channelsOf(channels), true)); },
            "on(self, /, *channels)\n--\n\n"
            "Switch outputs on: on(5), on(1, 2, 3), on('1-4').\n\n"
            "ValueError for a channel outside 1-16 or none at all; nothing is sent then.")
        .def(
            "off",
            [](Board& board, const py::args& channels) { board.send(board::switchCommands(channelsOf(channels), false)); },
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
                // status() opens a fresh reader and waits for a report sent after this call. If
                // none comes, its exception leaves here and nothing is switched.
                const BoardState state = board.status(Timeout::from(timeout));
                // Reported 0x0003 and wanted 0x0012 differ in 0x0011: output 1 goes off, output 5
                // goes on, and output 2, on in both, gets no command.
                board.send(board::switchCommands(board::switchesBetween(state.outputs, wanted)));
            },
            py::arg("mask"), py::arg("timeout") = kDefaultTimeoutSeconds,
            "write(self, /, mask, timeout=2.0)\n--\n\n"
            "Make the outputs equal a mask (bit k-1 for output k), such as 0x0012.\n\n"
            "Reads the state first (waiting up to timeout seconds, as status() does) and\n"
            "switches only the outputs that differ.")
        .def(
            "reset", [](Board& board) { board.send({board::resetCommand()}); },
            "reset(self, /)\n--\n\n"
            "Switch every output off (command 4, 0, 77).")
        .def(
            "pulse",
            [](Board& board, const py::args& channels, const py::object& ms) {
                // Declared after *channels, ms can only be given by name: pulse(1, 2, 500) takes
                // 500 for a channel, not for a length.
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
                // Checked before the reader is opened, so a timeout of zero or less, or NaN,
                // raises ValueError without opening another handle on the board.
                const auto limit = Timeout::from(timeout);
                // The reader is opened here and not at the first next(), so a closed or unplugged
                // board raises from watch() itself, and reports count from this call.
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
                // secondsOf gives 16 bits, which go out as two bytes: 300 is 0x012C, so the
                // command is 5, 1, 44.
                board.send({board::timerLoadCommand(secondsOf(seconds))});
            },
            py::arg("seconds"),
            "timer_load(self, /, seconds)\n--\n\n"
            "Load the board's countdown with seconds, 0-65535 (command 5, high byte first).")
        .def(
            "timer_start", [](Board& board) { board.send({board::timerStartCommand()}); },
            "timer_start(self, /)\n--\n\n"
            "Start the countdown (command 6, 0, 7).")
        .def(
            "timer_elapsed",
            [](Board& board) { board.send({board::timerElapsedCommand()}); },
            "timer_elapsed(self, /)\n--\n\n"
            "Tell the board that a period has elapsed (command 7, 0, 18).")
        .def(
            "timer_stop", [](Board& board) { board.send({board::timerStopCommand()}); },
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

    // A watch is its own iterator, so a second for loop goes on from the last state instead of
    // starting again. A Timeout leaves the reader open, and next() can be called again. While one
    // thread waits in next(), close() from another raises ValueError; closing the board does end
    // that wait, because nextState() checks for it at every step.
    py::class_<Watch>(m, "Watch", "The states of a board as they change, from Board.watch().")
        .def(
            "__iter__", [](py::object self) { return self; }, "__iter__(self, /)\n--\n\n")
        .def("__next__", &Watch::next, "__next__(self, /)\n--\n\n")
        .def("close", &Watch::close,
             "close(self, /)\n--\n\n"
             "Stop watching; the iteration ends.");
}

// Entering swaps the source that boards() and open() look in, and leaving takes it away again. A
// Simulation can be entered again once it was left; entering it while in use raises ValueError.
// __exit__ returns None, so exceptions from the with block pass through.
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

// The exceptions are made first, and the classes are registered before Python can call the
// functions that return them, since pybind11 cannot convert an unregistered type.
PYBIND11_MODULE(_core, m)
{
    using namespace vantrel16py;
    // The setting holds while this object lives and is restored when it goes, so it has to stay in
    // scope for all the definitions below, those of defineTesting included.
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
    // From here on the module's own name counts: the functions below are made under it, not under
    // the public one.
    m.attr("__name__") = ownName;

    // The package wraps these in Python functions, which carry their documentation: pydoc takes a
    // compiled function for a method of the capsule that pybind11 binds it to, and says so.
    m.def("boards", &listBoards);
    // There is no default: the caller passes None for the only board, and it arrives as an empty
    // optional. A '' arrives as a string, which openBoard refuses.
    m.def("open", &openBoard, py::arg("selector"));
    // The constructor checks the count, so simulate(65) raises ValueError at the call and not on
    // entering the with block.
    m.def("simulate", [](int count) { return Simulation(count); }, py::arg("n"));
    m.attr("__version__") = VANTREL_VERSION;

    defineTesting(m);
}
