/*
 * Writes commands to one open board and waits for its status reports, all on the caller's thread.
 * open takes the handle from the board's backend and gives it to the session, which owns it from
 * then on. The first send learns the output report's length from the backend and keeps it for
 * later ones; nextStatus reads into a single reused buffer until a report, an end condition or the
 * deadline.
 */
#include "core/board_session.h"

#include <chrono>

namespace board {

BoardSession::Opened BoardSession::open(const FoundBoard& board)
{
    auto opened = board.backend->open(board.info.path);
    if (!opened.handle)
        return {nullptr, opened.error};
    // The constructor is private and so out of reach of std::make_unique.
    return {std::unique_ptr<BoardSession>(new BoardSession(board, std::move(opened.handle))), {}};
}

BoardSession::BoardSession(FoundBoard board, std::unique_ptr<hid::DeviceHandle> handle)
    : board_(std::move(board)), handle_(std::move(handle)), buffer_(hid::kMaxReportLength)
{
}

Failure BoardSession::writeFailure(const std::string& why) const
{
    return {Failure::Kind::Io, "board " + board_.id + ": " + why};
}

Failure BoardSession::send(const Command& command)
{
    if (outputLength_ == 0) {
        // A failed lookup is not kept: the next command asks again.
        const auto lengths = board_.backend->reportLengths(board_.info.path);
        if (!lengths)
            return writeFailure("cannot read the board's report descriptor");
        outputLength_ = lengths->output;
    }
    const auto report = buildCommandReport(command.code, command.p1, command.p2, outputLength_);
    if (!report) {
        // Forgets the length that did not work, so the next command looks it up afresh.
        outputLength_ = 0;
        return writeFailure("the device has no output report that can carry a command");
    }
    if (!handle_->write(*report))
        return writeFailure("writing to the board failed");
    return {};
}

Failure BoardSession::send(const std::vector<Command>& commands)
{
    for (const auto& command : commands) {
        // Commands written before the failing one are not undone.
        if (auto failure = send(command))
            return failure;
    }
    return {};
}

BoardSession::Status BoardSession::nextStatus(int timeoutMs, const std::function<bool()>& interrupted)
{
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // Asked before every read, the first included, so a stop that is already pending ends the
        // call without waiting.
        if (interrupted && interrupted())
            return {Status::Kind::Interrupted, {}, {}};
        int wait = -1;
        if (timeoutMs >= 0) {
            // Counted from the fixed deadline, so interrupted reads do not lengthen the wait. The
            // cast rounds down: with under a millisecond left this is 0 and the wait ends. A
            // timeoutMs of 0 therefore gives Timeout without a read.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0)
                return {};
            wait = static_cast<int>(left);
        }
        const auto result = handle_->read(buffer_, wait);
        switch (result.status) {
        case hid::ReadResult::Status::Report:
            // Byte 0 is not part of the payload, though result.size counts it, so the size must be
            // at least 1 here.
            return {Status::Kind::State, BoardState::fromPayload(std::span(buffer_).subspan(1, result.size - 1)), {}};
        case hid::ReadResult::Status::Timeout:
            break;  // the deadline decides
        case hid::ReadResult::Status::Gone: return {Status::Kind::Gone, {}, {}};
        case hid::ReadResult::Status::Error: return {Status::Kind::Error, {}, result.error};
        case hid::ReadResult::Status::Interrupted:
            break;
        }
    }
}

}  // namespace board
