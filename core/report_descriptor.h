// Report lengths from a HID report descriptor, counted the way Windows reports them:
// one byte for the report ID plus the data bytes of the largest report of each kind, over all
// report IDs. A kind with no report at all has length 0, and so does a kind whose largest report
// is longer than hidraw can carry: such a report cannot be used.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace hid {

// The most hidraw hands out or takes in one report, report-ID byte included.
inline constexpr std::size_t kMaxReportLength = 16384;

struct ReportLengths {
    std::size_t input = 0;
    std::size_t output = 0;
    std::size_t feature = 0;
    bool operator==(const ReportLengths&) const = default;
};

// Never fails: a truncated or malformed descriptor yields the lengths of what was read up to
// the fault.
ReportLengths parseReportLengths(std::span<const std::uint8_t> descriptor);

}  // namespace hid
