// Any bytes as a report descriptor: the parser must neither crash nor read out of bounds, and
// the lengths it returns must be ones a report can have.
#include "core/report_descriptor.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto lengths = hid::parseReportLengths({data, size});
    // At most 2^32 bits per report after capping, plus the report-ID byte.
    constexpr std::size_t kMost = (std::size_t{1} << 29) + 1;
    if (lengths.input > kMost || lengths.output > kMost || lengths.feature > kMost)
        std::abort();
    return 0;
}
