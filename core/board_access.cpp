/*
 * Narrows the boards present to a single one, opens it, and words each failure on the way.
 * openBoard lists the boards with findBoards, filters them with select and passes the one left to
 * BoardSession::open; an error from there goes through openFailure. statusFailure does the same
 * translation later, for a wait on the opened session. A caller can test the session pointer,
 * since it is set only when everything before it succeeded.
 */
#include "core/board_access.h"

#include <cerrno>

namespace board {

#ifdef _WIN32
// Windows opens HID devices to every user; a refusal comes from elsewhere.
const char* const kAccessAdvice =
    "Windows did not let you open the board: another program may have opened it for itself, or a policy of this "
    "computer keeps the device from users.";
#else
const char* const kAccessAdvice =
    "The board's node is not open to you. Install the udev rule 70-vantrel16.rules (it comes with the vantrel16 "
    "package) and replug the board, or add yourself to the group vantrel16 (sudo usermod -aG vantrel16 $USER) "
    "and log in again.";
#endif

std::string describe(const FoundBoard& board)
{
    std::string text = board.id + "  " + board.info.path;
    if (!board.info.port.empty())
        text += "  port " + board.info.port;
    if (!board.info.serialNumber.empty())
        text += "  serial " + board.info.serialNumber;
    return text;
}

OpenedBoard openBoard(const std::vector<hid::Backend*>& backends, std::string_view host, const std::string* selector,
                      std::string_view howToChoose)
{
    OpenedBoard opened;
    const auto boards = findBoards(backends, host);
    const auto picked = select(boards, selector);
    if (picked.size() != 1) {
        std::string message;
        // The order of these tests matters. A null selector picks every board, so an empty pick
        // from a list that is not empty proves that selector is set and may be dereferenced.
        if (boards.empty())
            message = "no board found";
        else if (picked.empty())
            message = "no board matches '" + *selector + "'; the boards present:";
        else if (selector)
            message = std::to_string(picked.size()) + " boards match '" + *selector + "'; choose one by its id:";
        else
            message = std::to_string(picked.size()) + " boards are present; " + std::string(howToChoose) + ":";
        // Lists every board present, even when the selector matched only some, so that the user
        // sees all the ids to choose from.
        for (const auto& found : boards)
            message += "\n  " + describe(found);
        opened.failure = {picked.empty() ? Failure::Kind::NotFound : Failure::Kind::Ambiguous, message};
        return opened;
    }
    // A copy, because picked points into the local vector boards, which ends with this call. It is
    // filled in before opening, so a failed open still tells the caller which board was meant.
    opened.board = *picked.front();
    auto session = BoardSession::open(opened.board);
    if (!session.session) {
        opened.failure = openFailure(opened.board, session.error);
        return opened;
    }
    opened.session = std::move(session.session);
    return opened;
}

Failure openFailure(const FoundBoard& board, const hid::OsError& error)
{
    // These two codes alone bring the advice on access; any other error keeps the system's own
    // message.
    if (error.code == EACCES || error.code == EPERM)
        return {Failure::Kind::AccessDenied, "permission denied opening " + board.info.path + ". " + kAccessAdvice};
    return {Failure::Kind::Io, "cannot open " + board.info.path + ": " + error.message};
}

Failure statusFailure(const FoundBoard& board, const BoardSession::Status& status, int timeoutMs)
{
    using Kind = BoardSession::Status::Kind;
    switch (status.kind) {
    case Kind::Timeout:
        return {Failure::Kind::Timeout,
                "board " + board.id + " sent no status report within " + std::to_string(timeoutMs) + " ms"};
    case Kind::Gone: return {Failure::Kind::Io, "board " + board.id + " went away"};
    case Kind::Error: return {Failure::Kind::Io, "reading from board " + board.id + " failed: " + status.error.message};
    case Kind::State:
    case Kind::Interrupted: break;
    }
    return {};
}

}  // namespace board
