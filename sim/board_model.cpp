#include "sim/board_model.h"

#include "core/protocol.h"


namespace sim {
namespace {

// Vendor-defined page; one application collection holding every report.
constexpr std::uint8_t kDescriptor[] = {
    0x06, 0x00, 0xFF,  // Usage Page (vendor 0xFF00)
    0x09, 0x01,        // Usage (1)
    0xA1, 0x01,        // Collection (Application)
    0x15, 0x00,        //   Logical Minimum (0)
    0x26, 0xFF, 0x00,  //   Logical Maximum (255)
    0x75, 0x08,        //   Report Size (8)
    0x95, 0x40,        //   Report Count (64)
    0x85, 0x01, 0x09, 0x01, 0x81, 0x02,  // Report ID 1, Usage, Input (Data, Var, Abs)
    0x85, 0x02, 0x09, 0x02, 0x91, 0x02,  // Report ID 2, Usage, Output (Data, Var, Abs)
    0x85, 0x03, 0x09, 0x03, 0x91, 0x02,  // Report ID 3 ...
    0x85, 0x04, 0x09, 0x04, 0x91, 0x02,
    0x85, 0x05, 0x09, 0x05, 0x91, 0x02,
    0x85, 0x06, 0x09, 0x06, 0x91, 0x02,
    0x85, 0x07, 0x09, 0x07, 0x91, 0x02,
    0xC0,              // End Collection
};

std::uint16_t word(std::uint8_t high, std::uint8_t low)
{
    return static_cast<std::uint16_t>((high << 8) | low);
}

}  // namespace

std::span<const std::uint8_t> boardReportDescriptor()
{
    return kDescriptor;
}

bool BoardModel::apply(std::span<const std::uint8_t> report)
{
    if (report.size() < board::kCommandBytes)
        return false;
    const std::uint8_t p1 = report[1];
    const std::uint8_t p2 = report[2];
    const std::uint16_t before = outputs_;
    switch (report[0]) {
    case board::cmdOutputsOn: outputs_ = static_cast<std::uint16_t>(outputs_ | word(p1, p2)); break;
    case board::cmdOutputsOff: outputs_ = static_cast<std::uint16_t>(outputs_ & ~word(p1, p2)); break;
    case board::cmdStopReset:
        outputs_ = 0;
        timerRunning_ = false;
        break;
    case board::cmdTimerLoad: timerPreset_ = word(p1, p2); break;
    case board::cmdTimerStart: timerRunning_ = true; break;
    case board::cmdTimerElapsed: ++periodsElapsed_; break;
    default: break;  // not a command this board knows
    }
    return outputs_ != before;
}

std::vector<std::uint8_t> BoardModel::statusReport() const
{
    std::vector<std::uint8_t> report(kStatusReportLength, 0);
    const std::uint16_t in = inputs();
    report[0] = kStatusReportId;
    report[1] = static_cast<std::uint8_t>(in >> 8);
    report[2] = static_cast<std::uint8_t>(in & 0xFF);
    report[3] = static_cast<std::uint8_t>(outputs_ >> 8);
    report[4] = static_cast<std::uint8_t>(outputs_ & 0xFF);
    return report;
}

}  // namespace sim
