// The process's own figures, as every Prometheus client library exports them.
#pragma once

#include <cstdint>

namespace service::metrics {

struct ProcessStats {
    double cpuSeconds = 0;            // user and system
    std::uint64_t residentBytes = 0;
    double startTimeSeconds = 0;      // since the Unix epoch
};

ProcessStats processStats();

}  // namespace service::metrics
