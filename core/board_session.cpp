#include "core/board_session.h"

#include <chrono>

namespace board {

BoardSession::Opened BoardSession::open(hid::Backend& backend, const hid::DeviceInfo& device)
{
    auto opened = backend.open(device.path);
    if (!opened.handle)
        return {nullptr, opened.error};
    return {std::unique_ptr<BoardSession>(new BoardSession(backend, device, std::move(opened.handle))), {}};
}

BoardSession::BoardSession(hid::Backend& backend, hid::DeviceInfo device, std::unique_ptr<hid::DeviceHandle> handle)
    : backend_(backend), device_(std::move(device)), handle_(std::move(handle)), buffer_(hid::kMaxReportLength)
{
}

bool BoardSession::send(std::uint8_t code, std::uint8_t p1, std::uint8_t p2)
{
    if (outputLength_ == 0) {
        // A failed lookup is not kept: the next command asks again.
        const auto lengths = backend_.reportLengths(device_.path);
        if (!lengths) {
            lastError_ = "cannot read the board's report descriptor";
            return false;
        }
        outputLength_ = lengths->output;
    }
    const auto report = buildCommandReport(code, p1, p2, outputLength_);
    if (!report) {
        lastError_ = "the device has no output report that can carry a command";
        outputLength_ = 0;
        return false;
    }
    if (!handle_->write(*report)) {
        lastError_ = "writing to the board failed";
        return false;
    }
    return true;
}

BoardSession::Status BoardSession::nextStatus(int timeoutMs, const std::function<bool()>& interrupted)
{
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        if (interrupted && interrupted())
            return {Status::Kind::Interrupted, {}, {}};
        int wait = -1;
        if (timeoutMs >= 0) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0)
                return {};
            wait = static_cast<int>(left);
        }
        const auto result = handle_->read(buffer_, wait);
        switch (result.status) {
        case hid::ReadResult::Status::Report:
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
