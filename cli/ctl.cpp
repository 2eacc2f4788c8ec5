/*
 * Runs one parsed command and turns its outcome into an exit status. Help, version and list are
 * answered without choosing a board; the other commands first go through openBoard, which fills
 * the found_ and session_ that later steps depend on. Some then simply send commands, while toggle
 * and write read a status report first to work out what to send, and watch and timer run loop
 * until a stop request or a failure. Results go to the context's out and errors to err, with a
 * JSON copy of the error on out when --json is given.
 */
#include "cli/ctl.h"

#include "core/board_access.h"
#include "core/board_json.h"
#include "core/command_text.h"
#include "core/countdown.h"
#include "core/json_text.h"
#include "core/protocol.h"
#include "core/pulse.h"
#include "core/switching.h"
#include "core/utc_time.h"

#include <chrono>
#include <ostream>

namespace cli {
namespace {

using board::BoardSession;
using board::BoardState;

// The dash keeps a mask of 0 visible as a word in the printed line.
std::string channelWords(std::uint16_t mask)
{
    const std::string words = board::formatChannels(mask, " ");
    return words.empty() ? "-" : words;
}

// Wall-clock time, for stamps only; timerRun paces itself by the steady clock, which does not jump
// when the system time is set.
std::string utcNow()
{
    return board::utcTime(std::chrono::system_clock::now());
}

// A line of `list`: a HID device, and whether it is a board and open to us.
struct ListRow {
    // listRows fills these fields by position, so reordering them means changing its braces as
    // well.
    hid::DeviceInfo info;
    std::string id;  // empty for a device that is no board
    bool isBoard = false;
    // Stays empty until probeAccess has run.
    std::string access;
    // Not owned; probeAccess needs it because a path can only be opened by the backend that
    // reported it.
    hid::Backend* backend = nullptr;
};

std::vector<ListRow> listRows(const std::vector<hid::Backend*>& backends, std::string_view host, bool everyDevice)
{
    std::vector<ListRow> rows;
    // Needed for the full listing too, since the ids come from here and not from enumerate.
    const auto boards = board::findBoards(backends, host);
    if (!everyDevice) {
        for (const auto& found : boards)
            rows.push_back({found.info, found.id, true, {}, found.backend});
        return rows;
    }
    for (hid::Backend* backend : backends) {
        for (auto& info : board::uniqueByPath(backend->enumerate())) {
            ListRow row{info, {}, board::isBoard(info), {}, backend};
            for (const auto& found : boards) {
                // The path alone would not do: two backends may use the same path for different
                // devices.
                if (found.backend == backend && found.info.path == info.path)
                    row.id = found.id;
            }
            rows.push_back(std::move(row));
        }
    }
    return rows;
}

// Whether each device opens: "rw", "denied" or "error".
void probeAccess(std::vector<ListRow>& rows)
{
    for (auto& row : rows) {
        // Access is found out by really opening the device. The error code is consulted only when
        // there is no handle: EACCES or EPERM reads "denied", any other code "error".
        const auto opened = row.backend->open(row.info.path);
        const int code = opened.error.code;
        row.access = opened.handle ? "rw" : (code == EACCES || code == EPERM) ? "denied" : "error";
    }
}

std::string listJson(const std::vector<ListRow>& rows)
{
    std::vector<std::string> objects;
    for (const auto& row : rows) {
        json::Object object;
        // A device that is no board gets a null id rather than an empty string, so a reader of the
        // JSON cannot take it for an id.
        if (row.id.empty())
            object.addNull("id");
        else
            object.add("id", row.id);
        object.add("path", row.info.path)
            .add("port", row.info.port)
            .add("serial", row.info.serialNumber)
            .add("product", row.info.productString)
            .add("vid", board::hex4(row.info.vendorId))
            .add("pid", board::hex4(row.info.productId))
            .add("board", row.isBoard)
            .add("access", row.access);
        objects.push_back(object.str());
    }
    return json::array(objects);
}

void printListTable(const std::vector<ListRow>& rows, std::ostream& out)
{
    // Each row below must have as many cells as there are headings, in the same order, because
    // widths is sized by the headings and indexed by cell.
    const std::vector<std::string> headings = {"ID", "PATH", "PORT", "SERIAL", "VID", "PID", "ACCESS", "PRODUCT"};
    std::vector<std::vector<std::string>> table = {headings};
    const auto orDash = [](const std::string& text) { return text.empty() ? std::string("-") : text; };
    for (const auto& row : rows) {
        table.push_back({orDash(row.id), row.info.path, orDash(row.info.port), orDash(row.info.serialNumber),
                         board::hex4(row.info.vendorId), board::hex4(row.info.productId), row.access,
                         row.info.productString});
    }
    // The headings are the table's first line and so count towards the widths. If nothing in the
    // ID column is longer than "ID", the width is 2 and a "-" is followed by 2 - 1 + 2 = 3 blanks.
    std::vector<std::size_t> widths(headings.size(), 0);
    for (const auto& line : table) {
        for (std::size_t i = 0; i < line.size(); ++i)
            widths[i] = std::max(widths[i], line[i].size());
    }
    for (const auto& line : table) {
        for (std::size_t i = 0; i < line.size(); ++i) {
            out << line[i];
            // The last column is not padded, so lines do not end in blanks.
            if (i + 1 < line.size())
                out << std::string(widths[i] - line[i].size() + 2, ' ');
        }
        out << '\n';
    }
}

// One run of one command: the parsed command line, where output goes, and the board once chosen.
class Run {
public:
    // Both arguments are kept as references and must outlive the Run.
    Run(const Invocation& invocation, Context& context) : in_(invocation), cx_(context) {}

    int execute();

private:
    // Says what went wrong, on standard error and, with --json, as JSON on standard output.
    int fail(int status, const char* code, const std::string& message)
    {
        cx_.err << "vantrel16ctl: " << message << '\n';
        if (in_.json)
            cx_.out << board::errorJson(code, message) << '\n';
        return status;
    }
    // Maps the kind of failure to an exit status and a JSON code. Not found and ambiguous share
    // status 3, so only the code and the message tell them apart.
    int fail(const board::Failure& failure)
    {
        using Kind = board::Failure::Kind;
        switch (failure.kind) {
        case Kind::NotFound: return fail(kExitNoMatch, "not_found", failure.message);
        case Kind::Ambiguous: return fail(kExitNoMatch, "ambiguous", failure.message);
        case Kind::AccessDenied: return fail(kExitDenied, "access_denied", failure.message);
        case Kind::Timeout: return fail(kExitBoardFailed, "timeout", failure.message);
        default: break;  // the board failed us
        }
        return fail(kExitBoardFailed, "io", failure.message);
    }
    // The shell convention for a program stopped by a signal: SIGINT (2) gives 130, SIGTERM (15)
    // gives 143.
    int interrupted() const { return 128 + cx_.interrupt.stopSignal(); }

    int list();
    // Picks and opens the board; returns an exit status other than 0 when it cannot.
    int openBoard();
    int sendAll(const std::vector<board::Command>& commands);
    int sendAll(const board::Command& command) { return sendAll(std::vector{command}); }
    // Waits for the next status report; returns an exit status other than 0 when none comes.
    int readState(BoardState& state);
    int status();
    int toggle();
    int write();
    int pulse();
    int watch();
    int timerRun();

    // Reads found_, so it is of use only after openBoard has succeeded.
    std::string stateJson(const BoardState& state, bool withTime) const
    {
        json::Object object;
        object.add("id", found_.id).add("path", found_.info.path);
        board::addStateFields(object, state);
        if (withTime)
            object.add("time", utcNow());
        return object.str();
    }
    void printState(const BoardState& state, bool withTime)
    {
        if (in_.json) {
            // endl flushes, so a program reading watch through a pipe gets each state as it is
            // printed.
            cx_.out << stateJson(state, withTime) << std::endl;
            return;
        }
        if (withTime)
            cx_.out << utcNow() << "  ";
        // With a time the whole state stays on one line, which suits a running log; without it,
        // outputs and inputs take a line each.
        cx_.out << "outputs " << board::formatMask(state.outputs) << " on: " << channelWords(state.outputs) << (withTime ? "  " : "\n")
                << "inputs " << board::formatMask(state.inputs) << " on: " << channelWords(state.inputs) << std::endl;
    }

    const Invocation& in_;
    Context& cx_;
    // This and session_ are empty until openBoard succeeds.
    board::FoundBoard found_;
    std::unique_ptr<BoardSession> session_;
};

int Run::execute()
{
    // These commands come before openBoard so that they work with no board attached, or with
    // several.
    switch (in_.command) {
    case Command::Help: cx_.out << kUsage; return kExitOk;
    case Command::Version: cx_.out << "vantrel16ctl " << VANTREL_VERSION << '\n'; return kExitOk;
    case Command::List: return list();
    default: break;
    }
    if (const int status = openBoard(); status != kExitOk)
        return status;
    switch (in_.command) {
    case Command::Status: return status();
    case Command::On: return sendAll(board::switchCommands(in_.channels, true));
    case Command::Off: return sendAll(board::switchCommands(in_.channels, false));
    case Command::Set: return sendAll(board::switchCommands(in_.settings));
    case Command::Toggle: return toggle();
    case Command::Write: return write();
    case Command::Reset: return sendAll(board::resetCommand());
    case Command::Pulse: return pulse();
    case Command::Watch: return watch();
    case Command::TimerLoad: return sendAll(board::timerLoadCommand(in_.seconds));
    case Command::TimerStart: return sendAll(board::timerStartCommand());
    case Command::TimerElapsed: return sendAll(board::timerElapsedCommand());
    case Command::TimerStop: return sendAll(board::timerStopCommand());
    case Command::TimerRun: return timerRun();
    default: return kExitOk;
    }
}

int Run::list()
{
    auto rows = listRows(cx_.backends, cx_.host, in_.all);
    probeAccess(rows);
    if (in_.json) {
        cx_.out << listJson(rows) << '\n';
        return kExitOk;
    }
    // Finding nothing is not an error for list: the status is still 0 and the remark goes to err.
    // With --json this point is not reached, and the result is an empty array.
    if (rows.empty()) {
        cx_.err << (in_.all ? "no HID device found\n" : "no board found\n");
        return kExitOk;
    }
    printListTable(rows, cx_.out);
    return kExitOk;
}

int Run::openBoard()
{
    // A null selector means that none was given. The parser has already let --device override the
    // environment, so the two need no telling apart here.
    auto opened = board::openBoard(cx_.backends, cx_.host, in_.device ? &*in_.device : nullptr,
                                   "choose one with --device ID (its id, serial, USB port or node) or VANTREL16_DEVICE");
    if (opened.failure)
        return fail(opened.failure);
    found_ = std::move(opened.board);
    session_ = std::move(opened.session);
    return kExitOk;
}

int Run::sendAll(const std::vector<board::Command>& commands)
{
    if (const auto failure = session_->send(commands))
        return fail(failure);
    return kExitOk;
}

int Run::readState(BoardState& state)
{
    // The callback lets a stop request end the wait before the timeout does.
    const auto next = session_->nextStatus(in_.timeoutMs, [this] { return cx_.interrupt.stopSignal() != 0; });
    // Checked before statusFailure so that a stop request returns its signal status without an
    // error message. The caller's state is written only on success.
    if (next.kind == BoardSession::Status::Kind::Interrupted)
        return interrupted();
    if (const auto failure = board::statusFailure(found_, next, in_.timeoutMs))
        return fail(failure);
    state = next.state;
    return kExitOk;
}

int Run::status()
{
    BoardState state;
    if (const int status = readState(state); status != kExitOk)
        return status;
    // Text output names the board here; in JSON the id and path are part of the state object
    // itself.
    if (!in_.json)
        cx_.out << "board " << found_.id << " (" << found_.info.path << ")\n";
    printState(state, false);
    return kExitOk;
}

int Run::toggle()
{
    BoardState state;
    if (const int status = readState(state); status != kExitOk)
        return status;
    // Every new setting is worked out from the one report read above. With outputs 1 and 3 on,
    // "toggle 1 2" asks for 1 off and 2 on.
    std::vector<board::Switch> wanted;
    for (const int k : in_.channels)
        wanted.emplace_back(k, !BoardState::on(state.outputs, k));
    return sendAll(board::switchCommands(wanted));
}

int Run::write()
{
    BoardState state;
    if (const int status = readState(state); status != kExitOk)
        return status;
    // With outputs at 0x0003 and a mask of 0x0006, channel 1 is switched off and channel 3 on,
    // while channel 2 is on in both and is left alone.
    return sendAll(board::switchCommands(board::switchesBetween(state.outputs, in_.mask)));
}

int Run::pulse()
{
    // The wait goes through Interrupt so that Ctrl-C shortens the pulse instead of ending the
    // process with outputs still on. It returns false when cut short, which shows up below as
    // waitedInFull.
    const auto run = board::runPulse(
        in_.channels, [this](int channel, bool on) { return session_->send(board::switchCommand(channel, on)); },
        [this] { return cx_.interrupt.wait(static_cast<int>(in_.pulseMs)); });
    // Failures are looked at before the interruption, so the message about outputs being off again
    // is not printed after a failed switch.
    if (run.onFailure)
        return fail(run.onFailure);
    if (run.offFailure)
        return fail(run.offFailure);
    if (!run.waitedInFull) {
        std::uint16_t on = 0;
        // Channel k is bit k - 1: channels 1 and 3 give 0x0001 | 0x0004 = 0x0005, the form
        // channelWords takes.
        for (const int k : run.switchedOn)
            on = static_cast<std::uint16_t>(on | (1U << (k - 1)));
        cx_.err << "vantrel16ctl: interrupted; output" << (run.switchedOn.size() > 1 ? "s " : " ") << channelWords(on)
                << " switched off again\n";
        return interrupted();
    }
    return kExitOk;
}

int Run::watch()
{
    // Empty until the first report, which is therefore printed whatever it holds; later ones are
    // printed only when they differ from the one before.
    std::optional<BoardState> last;
    for (;;) {
        BoardState state;
        const int status = readState(state);
        // Asks for the signal rather than comparing the status, so a watch ended by a stop request
        // returns 0 where other commands return 128 plus the signal. Without a stop request, a
        // failed read ends the watch with its own status.
        if (status != kExitOk)
            return cx_.interrupt.stopSignal() != 0 ? kExitOk : status;  // Ctrl-C is how a watch ends
        if (!last || *last != state)
            printState(state, true);
        last = state;
    }
}

int Run::timerRun()
{
    if (const int status = sendAll(board::timerLoadAndStartCommands(in_.seconds)); status != kExitOk)
        return status;
    using Clock = std::chrono::steady_clock;
    // Deadlines are counted from this start and not from the end of each round, so time spent
    // printing and sending does not add up. With a 1000 ms tick and 30 ms of work, the wait is
    // about 970 ms.
    auto nextTick = Clock::now();
    board::Countdown countdown;
    countdown.start(in_.seconds);
    for (;;) {
        if (in_.json) {
            cx_.out << json::Object()
                           .add("id", found_.id)
                           .add("period", int{in_.seconds})
                           .add("left", countdown.left)
                           .add("time", utcNow())
                           .str()
                    << std::endl;
        } else if (cx_.outIsTerminal) {
            // The carriage return overwrites the previous time on the same line; with no line
            // break to follow, the flush is what makes it appear.
            cx_.out << "\rtime left " << board::formatPeriod(static_cast<std::uint32_t>(countdown.left)) << std::flush;
        } else {
            cx_.out << "time left " << board::formatPeriod(static_cast<std::uint32_t>(countdown.left)) << std::endl;
        }
        nextTick += std::chrono::milliseconds(cx_.tickMs);
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(nextTick - Clock::now()).count();
        // A deadline already past gives a negative wait, raised to 0 here: the loop catches up
        // without pausing, yet still notices a stop request.
        if (!cx_.interrupt.wait(static_cast<int>(std::max<long long>(wait, 0)))) {
            // Closes the line being redrawn, so that the shell's prompt does not land on it.
            if (cx_.outIsTerminal && !in_.json)
                cx_.out << '\n';
            return kExitOk;  // Ctrl-C is how a countdown run ends
        }
        // The board does not hear of the period's end by itself from this loop; it is told when
        // the local countdown says so, and the countdown then carries on.
        if (countdown.tick()) {
            if (const int status = sendAll(board::timerElapsedCommand()); status != kExitOk)
                return status;
        }
    }
}

}  // namespace

int run(const Invocation& invocation, Context& context)
{
    // The Run is a temporary, so the session it owns is released before the status reaches the
    // caller.
    return Run(invocation, context).execute();
}

int runCommandLine(const std::vector<std::string>& arguments, const std::optional<std::string>& environmentDevice,
                   Context& context)
{
    const auto parsed = parseCommandLine(arguments, environmentDevice);
    if (!parsed) {
        // A failed parse leaves no Invocation to ask, so the raw arguments are searched for
        // --json; usage errors then reach a JSON reader as well.
        const bool json = std::find(arguments.begin(), arguments.end(), "--json") != arguments.end();
        context.err << "vantrel16ctl: " << parsed.error << '\n';
        if (json)
            context.out << board::errorJson("usage", parsed.error) << '\n';
        return kExitUsage;
    }
    return run(*parsed.value, context);
}

}  // namespace cli
