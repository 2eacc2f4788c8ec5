// Picking one board by a selector and opening it, with the failures that a user must be told
// about, worded the same in every program that stands on the core (the command-line tool, the
// Python module). Each program adds how to choose a board in its own terms.
#pragma once

#include "core/board_identity.h"
#include "core/board_session.h"
#include "core/failure.h"

#include <memory>
#include <string>

namespace board {

// What to do about a node that is not open to the user.
extern const char* const kAccessAdvice;

struct OpenedBoard {
    FoundBoard board;
    std::unique_ptr<BoardSession> session;  // null on failure
    Failure failure;
};

// `selector` null: the only board present. `howToChoose` ends the message when several boards
// could be meant ("choose one with --device ID").
OpenedBoard openBoard(const std::vector<hid::Backend*>& backends, std::string_view host, const std::string* selector,
                      std::string_view howToChoose);

// Why `board` could not be opened, from the system's error.
Failure openFailure(const FoundBoard& board, const hid::OsError& error);
// The failure a wait for a status report ended in (none for a state or an interruption).
Failure statusFailure(const FoundBoard& board, const BoardSession::Status& status, int timeoutMs);

// One line about a board: id, node, port and serial.
std::string describe(const FoundBoard& board);

}  // namespace board
