/*
 * Walks a HID report descriptor item by item and adds up field bits per report ID and kind. Global
 * items change a running state, which each later Input, Output or Feature item multiplies out into
 * bits; Push and Pop save and restore that state. An item whose data is cut short ends the walk,
 * and lengthOf turns the totals gathered so far into byte lengths.
 */
#include "core/report_descriptor.h"

#include <algorithm>
#include <array>
#include <map>
#include <vector>

namespace hid {
namespace {

enum class ItemType : std::uint8_t { Main = 0, Global = 1, Local = 2, Reserved = 3 };

enum MainTag : std::uint8_t { Input = 0x8, Output = 0x9, Feature = 0xB };
enum GlobalTag : std::uint8_t { ReportSize = 0x7, ReportId = 0x8, ReportCount = 0x9, Push = 0xA, Pop = 0xB };

constexpr std::uint8_t kLongItemPrefix = 0xFE;
// Deep enough for any real descriptor; a hostile one must not grow memory without bound.
constexpr std::size_t kMaxPushDepth = 32;
// Field sizes are capped so that bit counts cannot overflow whatever the descriptor says.
constexpr std::uint64_t kMaxBitsPerItem = std::uint64_t{1} << 32;

struct GlobalState {
    std::uint32_t reportSize = 0;
    std::uint32_t reportCount = 0;
    std::uint8_t reportId = 0;
};

// The index is the `kind` that parseReportLengths picks and passes to lengthOf, so the order must
// stay the same in all three places.
struct BitCounts {
    std::array<std::uint64_t, 3> bits{};  // input, output, feature
};

// Bytes 34 12 give 0x1234, and no bytes give 0. The caller passes at most four, which keeps the
// shift within 24.
std::uint32_t littleEndian(std::span<const std::uint8_t> data)
{
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < data.size(); ++i)
        value |= static_cast<std::uint32_t>(data[i]) << (8 * i);
    return value;
}

std::size_t lengthOf(const std::map<std::uint8_t, BitCounts>& reports, std::size_t kind)
{
    std::uint64_t largestBits = 0;
    bool any = false;
    for (const auto& [id, counts] : reports) {
        // Fields of zero size or count leave an entry with no bits; it does not count as a report.
        if (counts.bits[kind] == 0)
            continue;
        any = true;
        largestBits = std::max(largestBits, counts.bits[kind]);
    }
    // Bits round up to whole bytes, plus one for the report ID: 9 bits take 2 bytes and give
    // length 3.
    const std::uint64_t length = 1 + (largestBits + 7) / 8;
    if (!any || length > kMaxReportLength)
        return 0;
    return static_cast<std::size_t>(length);
}

}  // namespace

ReportLengths parseReportLengths(std::span<const std::uint8_t> descriptor)
{
    std::map<std::uint8_t, BitCounts> reports;
    GlobalState global;
    std::vector<GlobalState> stack;

    std::size_t pos = 0;
    while (pos < descriptor.size()) {
        const std::uint8_t prefix = descriptor[pos];
        if (prefix == kLongItemPrefix) {
            // Long items carry no report fields; skip them whole or stop if they are cut short.
            if (pos + 2 >= descriptor.size())
                break;
            const std::size_t dataSize = descriptor[pos + 1];
            // A long item has three bytes before its data: the prefix, the data size and a tag.
            if (pos + 3 + dataSize > descriptor.size())
                break;
            pos += 3 + dataSize;
            continue;
        }
        // Prefix 0x75 splits into size code 1, type 1 (Global) and tag 7 (ReportSize), so one data
        // byte follows. Size code 3 stands for four bytes.
        const std::size_t sizeCode = prefix & 0x3u;
        const std::size_t dataSize = sizeCode == 3 ? 4 : sizeCode;
        if (pos + 1 + dataSize > descriptor.size())
            break;
        const auto type = static_cast<ItemType>((prefix >> 2) & 0x3u);
        const auto tag = static_cast<std::uint8_t>(prefix >> 4);
        const std::uint32_t value = littleEndian(descriptor.subspan(pos + 1, dataSize));
        // Moving on before the item is handled matters: the `continue` for other Main tags below
        // would otherwise read the same item again without end.
        pos += 1 + dataSize;

        if (type == ItemType::Global) {
            switch (tag) {
            case ReportSize: global.reportSize = value; break;
            case ReportCount: global.reportCount = value; break;
            case ReportId: global.reportId = static_cast<std::uint8_t>(value); break;
            case Push:
                // A Push beyond the limit is ignored, and a Pop with nothing saved leaves the
                // current state alone.
                if (stack.size() < kMaxPushDepth)
                    stack.push_back(global);
                break;
            case Pop:
                if (!stack.empty()) {
                    global = stack.back();
                    stack.pop_back();
                }
                break;
            default: break;
            }
        } else if (type == ItemType::Main) {
            std::size_t kind = 0;
            switch (tag) {
            case Input: kind = 0; break;
            case Output: kind = 1; break;
            case Feature: kind = 2; break;
            default: continue;  // collections carry no data
            }
            // Widened before multiplying, as two 32-bit factors can exceed 32 bits but not 64.
            // Size 8 and count 64 give 512 bits.
            const std::uint64_t bits = std::min<std::uint64_t>(
                std::uint64_t{global.reportSize} * global.reportCount, kMaxBitsPerItem);
            // Several fields of one report add up here. The entry starts at zero on first use, and
            // fields before any ReportId item count under ID 0.
            auto& total = reports[global.reportId].bits[kind];
            total = std::min(total + bits, kMaxBitsPerItem);
        }
    }

    return {lengthOf(reports, 0), lengthOf(reports, 1), lengthOf(reports, 2)};
}

}  // namespace hid
