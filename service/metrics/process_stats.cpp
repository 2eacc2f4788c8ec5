#include "service/metrics/process_stats.h"

#include <sys/resource.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

namespace service::metrics {
namespace {

// When the process started: its start in clock ticks after boot (/proc/self/stat, field 22)
// plus the boot time (/proc/stat). It does not change, so it is read once.
double readStartTime()
{
    std::ifstream stat("/proc/self/stat");
    std::string line;
    std::getline(stat, line);
    // The command name (field 2) may hold spaces; the fields after it are counted from its ')'.
    const auto close = line.rfind(')');
    if (close == std::string::npos)
        return 0;
    std::istringstream fields(line.substr(close + 2));
    std::string field;
    unsigned long long startTicks = 0;
    for (int k = 3; k <= 22 && fields >> field; ++k) {
        if (k == 22)
            startTicks = std::stoull(field);
    }
    std::ifstream system("/proc/stat");
    unsigned long long bootTime = 0;
    while (std::getline(system, line)) {
        if (line.rfind("btime ", 0) == 0)
            bootTime = std::stoull(line.substr(6));
    }
    return double(bootTime) + double(startTicks) / double(::sysconf(_SC_CLK_TCK));
}

}  // namespace

ProcessStats processStats()
{
    static const double startTime = readStartTime();
    ProcessStats stats;
    stats.startTimeSeconds = startTime;
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    stats.cpuSeconds = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
                       + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    std::ifstream statm("/proc/self/statm");
    std::uint64_t size = 0;
    std::uint64_t resident = 0;
    if (statm >> size >> resident)
        stats.residentBytes = resident * std::uint64_t(::sysconf(_SC_PAGESIZE));
    return stats;
}

}  // namespace service::metrics
