// The board's command and status reports.
#include "core/protocol.h"
#include "tests/core/check.h"

#include <algorithm>

using namespace board;

namespace board {

// Lets check::show print a pair when a check fails. It sits in the namespace of ParamPair because
// the templates of check.h, defined earlier, find it only through the argument's type.
std::ostream& operator<<(std::ostream& out, const ParamPair& pair)
{
    // As int, because a byte-sized value would be streamed as a character.
    return out << int{pair.p1} << '/' << int{pair.p2};
}

}  // namespace board

namespace {

using Bytes = std::vector<std::uint8_t>;

std::string number(std::int64_t n)
{
    return std::to_string(n);
}

}  // namespace

void protocolCases()
{
    // Every output switches its own bit, and the status report reads that same bit back.
    for (int channel = 1; channel <= kChannelCount; ++channel) {
        const std::string name = "output " + number(channel);
        // Outputs 1-8 use p2 and 9-16 use p1, each from bit 0 up: output 5 is 1 << 4 = 16 in p2,
        // output 9 is 1 << 0 = 1 in p1.
        const auto bit = static_cast<std::uint8_t>(1u << ((channel - 1) % 8));
        const ParamPair expected = channel <= 8 ? ParamPair{0, bit} : ParamPair{bit, 0};
        const auto params = channelParams(channel);
        check::equal(name + " params", params, expected);
        for (const auto code : {cmdOutputsOn, cmdOutputsOff})
            check::equal(name + " command " + number(code), buildCommandReport(code, params.p1, params.p2, 3),
                         std::optional(Bytes{code, expected.p1, expected.p2}));
        const StatusPayload outputs{0, 0, expected.p1, expected.p2};
        // Reads back every output, so that a bit that shows up at a second one fails too.
        for (int other = 1; other <= kChannelCount; ++other)
            check::equal(name + " read back as output " + number(other), outputs.outputOn(other), other == channel);
    }

    // The report fills the output report's declared length; too short a one carries nothing.
    const struct {
        // 3 is the shortest length that holds the code and both parameters, with no padding left.
        std::size_t declared;
        bool built;
    } lengths[] = {{0, false}, {2, false}, {3, true}, {65, true}, {4096, true}};
    for (const auto& c : lengths) {
        const std::string name = "command report for length " + number(static_cast<std::int64_t>(c.declared));
        const auto report = buildCommandReport(cmdOutputsOn, 0, 16, c.declared);
        check::equal(name + " built", report.has_value(), c.built);
        // The check above has already judged the refusal; there are no bytes to look at, and
        // reading an empty optional is undefined.
        if (!report)
            continue;
        check::equal(name + " size", report->size(), c.declared);
        check::equal(name + " command", Bytes(report->begin(), report->begin() + 3), Bytes{2, 0, 16});
        check::that(name + " zero-filled", std::all_of(report->begin() + 3, report->end(), [](auto b) { return b == 0; }));
    }

    // A countdown's seconds travel high byte first.
    const struct {
        std::uint32_t seconds;
        // The quotient and remainder by 256: 3661 = 14 * 256 + 77.
        ParamPair expected;
    } words[] = {{3661, {14, 77}}, {64800, {253, 32}}, {65535, {255, 255}}, {0, {0, 0}}};
    for (const auto& c : words)
        check::equal("countdown " + number(c.seconds), splitWord(c.seconds), c.expected);

    // The bytes are inputs high, inputs low, outputs high, outputs low. 0x81 sets inputs 9 and 16,
    // 0x03 inputs 1 and 2, 0x10 output 5.
    const auto status = StatusPayload::fromBytes(Bytes{0x81, 0x03, 0x00, 0x10});
    for (int k = 1; k <= kChannelCount; ++k) {
        check::equal("status example input " + number(k), status.inputOn(k), k == 1 || k == 2 || k == 9 || k == 16);
        check::equal("status example output " + number(k), status.outputOn(k), k == 5);
    }
    const auto shortStatus = StatusPayload::fromBytes(Bytes{0xFF});
    check::that("a short payload reads missing bytes as zero",
                shortStatus.inputsHigh == 0xFF && shortStatus.inputsLow == 0 && shortStatus.outputsLow == 0);
    check::that("an empty payload is all off", !StatusPayload::fromBytes({}).inputOn(1));
}
