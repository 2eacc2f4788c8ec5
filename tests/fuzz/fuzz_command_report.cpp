// Command reports for any code, parameters and declared output length: nothing is written past
// the buffer, bytes 0-2 carry the command and the rest is zero; lengths below 3 are refused.
#include "core/protocol.h"

#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 5)
        return 0;
    // Two bytes of length: up to 65,535, far beyond any HID report.
    const std::size_t declared = std::size_t{data[3]} << 8 | data[4];
    const auto report = board::buildCommandReport(data[0], data[1], data[2], declared);
    if (declared < board::kCommandBytes) {
        if (report)
            std::abort();
        return 0;
    }
    if (!report || report->size() != declared || (*report)[0] != data[0] || (*report)[1] != data[1]
        || (*report)[2] != data[2])
        std::abort();
    for (std::size_t i = 3; i < declared; ++i) {
        if ((*report)[i] != 0)
            std::abort();
    }
    return 0;
}
