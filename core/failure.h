// What went wrong, in one shape for every program: a Failure is true when something failed and
// then says what, in words for the user. Each program turns the kind into its own terms (an exit
// status, an exception, an HTTP status, a log line).
#pragma once

#include <string>
#include <utility>

namespace board {

struct Failure {
    enum class Kind {
        None,
        NotFound,      // no board, or none that the selector or id names
        Ambiguous,     // several boards and nothing to choose between them
        AccessDenied,  // the system will not let us open it
        Io,            // the board failed: a write, a read, it went away
        Timeout,       // no status report in time
        Absent,        // the board is known but not present now
        BadInput,      // what was asked for is not a command (a channel that does not exist, ...)
        Busy,          // the board takes no more commands right now
        StateUnknown,  // the command needs the board's state, and it has not reported yet
        Unusable,      // a setting, file or address that cannot be used
        Interlocked,   // the command would switch on two outputs that must never be on together
    };
    Kind kind = Kind::None;
    std::string message;

    Failure() = default;
    Failure(Kind why, std::string text) : kind(why), message(std::move(text)) {}

    explicit operator bool() const { return kind != Kind::None; }
};

// A setting, file or address that cannot be used.
inline Failure unusable(std::string why)
{
    return {Failure::Kind::Unusable, std::move(why)};
}

}  // namespace board
