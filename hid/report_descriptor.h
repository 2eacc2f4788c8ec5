// Report lengths from a HID report descriptor, counted the way Windows reports them:
// one byte for the report ID plus the data bytes of the largest report of each kind, over all
// report IDs. A kind with no report at all has length 0.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace hid {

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
