// One board opened for a one-shot program (the command-line tool, the Python module): commands
// written synchronously on the caller's thread, status reports read as they come. Long-running
// programs use the Qt controller instead, whose readers and writers never block their caller.
#pragma once

#include "core/board_identity.h"
#include "core/failure.h"
#include "core/protocol.h"

#include <functional>
#include <memory>

namespace board {

class BoardSession {
public:
    struct Opened {
        std::unique_ptr<BoardSession> session;  // null when the board could not be opened
        hid::OsError error;
    };
    // `board.backend` must outlive the session.
    static Opened open(const FoundBoard& board);

    // What a wait for the next status report found.
    struct Status {
        enum class Kind { State, Timeout, Gone, Interrupted, Error };
        Kind kind = Kind::Timeout;
        BoardState state;
        hid::OsError error;
    };

    // Writes one command report, as long as the board's output report.
    Failure send(const Command& command);
    // Each in order; none after the first that fails.
    Failure send(const std::vector<Command>& commands);

    // Waits up to `timeoutMs` (negative: for ever) for the next status report. `interrupted` is
    // asked whenever a signal cut a wait short; returning true ends the wait.
    Status nextStatus(int timeoutMs, const std::function<bool()>& interrupted = {});

    const hid::DeviceInfo& device() const { return board_.info; }

private:
    BoardSession(FoundBoard board, std::unique_ptr<hid::DeviceHandle> handle);
    Failure writeFailure(const std::string& why) const;

    FoundBoard board_;
    std::unique_ptr<hid::DeviceHandle> handle_;
    std::size_t outputLength_ = 0;  // 0 until learnt
    std::vector<std::uint8_t> buffer_;
};

}  // namespace board
