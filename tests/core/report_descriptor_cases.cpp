// Report lengths from report descriptors, counted as Windows counts them.
#include "core/report_descriptor.h"
#include "tests/core/check.h"

using hid::parseReportLengths;
using hid::ReportLengths;

namespace hid {

// Needed by check::equal to print a mismatch; in namespace hid so that argument-dependent lookup
// finds it from check.h.
std::ostream& operator<<(std::ostream& out, const ReportLengths& lengths)
{
    return out << "in " << lengths.input << " out " << lengths.output << " feature " << lengths.feature;
}

}  // namespace hid

namespace {

using Bytes = std::vector<std::uint8_t>;

// Short items of a vendor-defined descriptor, spelled out so that each case reads as bytes.
Bytes operator+(Bytes a, const Bytes& b)
{
    // The first operand is already a copy, so appending leaves the caller's bytes, such as kOpen,
    // unchanged.
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
const Bytes kOpen{0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01};  // usage page, usage, collection
// Some cases leave the collection open, without these bytes, and still expect lengths.
const Bytes kClose{0xC0};
Bytes reportId(std::uint8_t id) { return {0x85, id}; }
Bytes size8() { return {0x75, 0x08}; }
Bytes count(std::uint8_t n) { return {0x95, n}; }
// Low byte first, as HID items carry their data: 16384 = 0x4000 becomes 0x00, 0x40.
Bytes count16(std::uint16_t n) { return {0x96, std::uint8_t(n & 0xFF), std::uint8_t(n >> 8)}; }
const Bytes kInput{0x81, 0x02};
const Bytes kOutput{0x91, 0x02};
const Bytes kFeature{0xB1, 0x02};
// Push saves the global items, here size and count, and pop brings them back.
const Bytes kPush{0xA4};
const Bytes kPop{0xB4};

}  // namespace

void reportDescriptorCases()
{
    // The board's layout: input report 1, output reports 2-7 of different sizes.
    Bytes board = kOpen + size8() + reportId(1) + count(64) + kInput;
    // Bytes for IDs 2 to 7 in turn, read as sizes[id - 2]. The largest, 64, plus the ID byte gives
    // the 65 expected for output.
    const std::uint8_t sizes[] = {8, 64, 16, 1, 32, 2};
    for (std::uint8_t id = 2; id <= 7; ++id)
        board = board + reportId(id) + count(sizes[id - 2]) + kOutput;

    // Expected lengths are whole bytes plus one for the ID, or 0 where no usable field of that
    // kind was found. Fields of 3 and 6 bits under one ID make 9 bits, so 2 bytes and a length of
    // 3. In the push case the feature is 10 fields of 16 bits, 20 + 1 = 21, and after the pop the
    // output is 4 fields of 8 bits, 4 + 1 = 5.
    const struct {
        const char* name;
        Bytes descriptor;
        ReportLengths expected;
    } cases[] = {
        {"no report IDs: the ID byte still counts", kOpen + size8() + count(64) + kInput + count(64) + kOutput + kClose,
         {65, 65, 0}},
        {"IDs 1-7, largest output wins", board + kClose, {65, 65, 0}},
        {"fields of one ID add up, bits round up",
         kOpen + reportId(3) + Bytes{0x75, 0x01} + count(3) + kOutput + count(6) + kOutput + kClose, {0, 3, 0}},
        {"push and pop restore size and count",
         kOpen + size8() + count(4) + kPush + Bytes{0x75, 0x10} + count(10) + kFeature + kPop + kOutput + kClose,
         {0, 5, 21}},
        {"pop without push is ignored", kOpen + kPop + size8() + count(2) + kInput + kClose, {3, 0, 0}},
        {"four-byte data and a two-byte count",
         kOpen + Bytes{0x77, 0x08, 0x00, 0x00, 0x00} + Bytes{0x96, 0x00, 0x01} + kInput + kClose, {257, 0, 0}},
        {"long item skipped", kOpen + Bytes{0xFE, 0x02, 0x10, 0xAA, 0xBB} + size8() + count(8) + kOutput + kClose,
         {0, 9, 0}},
        {"empty", {}, {}},
        {"truncated item: what came before stands", kOpen + size8() + count(8) + kInput + Bytes{0x95}, {9, 0, 0}},
        {"truncated long item", kOpen + size8() + count(1) + kOutput + Bytes{0xFE, 0x09, 0x01, 0x00}, {0, 2, 0}},
        // Half a gigabyte would be allocated for each command: longer than hidraw carries is unusable.
        {"huge size times count does not overflow and is unusable",
         Bytes{0x77, 0xFF, 0xFF, 0xFF, 0xFF, 0x97, 0xFF, 0xFF, 0xFF, 0xFF} + kInput + kOutput, {0, 0, 0}},
        {"the longest report hidraw carries", kOpen + size8() + count16(16383) + kOutput, {0, 16384, 0}},
        {"one byte longer", kOpen + size8() + count16(16384) + kOutput, {0, 0, 0}},
        {"deep pushes are bounded", Bytes(100000, 0xA4) + size8() + count(4) + kOutput, {0, 5, 0}},
    };
    for (const auto& c : cases)
        check::equal(std::string("descriptor: ") + c.name, parseReportLengths(c.descriptor), c.expected);
}
