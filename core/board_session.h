// One board opened for a one-shot program (the command-line tool, the Python module): commands
// written synchronously on the caller's thread, status reports read as they come. Long-running
// programs use the Qt controller instead, whose readers and writers never block their caller.
#pragma once

#include "core/board_identity.h"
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
    static Opened open(hid::Backend& backend, const hid::DeviceInfo& device);

    // What a wait for the next status report found.
    struct Status {
        enum class Kind { State, Timeout, Gone, Interrupted, Error };
        Kind kind = Kind::Timeout;
        BoardState state;
        hid::OsError error;
    };

    // Writes one command report, as long as the board's output report; false when it could not
    // be written (why: lastError()).
    bool send(std::uint8_t code, std::uint8_t p1, std::uint8_t p2);
    bool send(const Command& command) { return send(command.code, command.p1, command.p2); }
    const std::string& lastError() const { return lastError_; }

    // Waits up to `timeoutMs` (negative: for ever) for the next status report. `interrupted` is
    // asked whenever a signal cut a wait short; returning true ends the wait.
    Status nextStatus(int timeoutMs, const std::function<bool()>& interrupted = {});

    const hid::DeviceInfo& device() const { return device_; }

private:
    BoardSession(hid::Backend& backend, hid::DeviceInfo device, std::unique_ptr<hid::DeviceHandle> handle);

    hid::Backend& backend_;
    hid::DeviceInfo device_;
    std::unique_ptr<hid::DeviceHandle> handle_;
    std::size_t outputLength_ = 0;  // 0 until learnt
    std::vector<std::uint8_t> buffer_;
    std::string lastError_;
};

}  // namespace board
