/*
 * Formats the whole seconds as a UTC calendar time and appends the milliseconds, which strftime
 * has no field for.
 */
#include "core/utc_time.h"

#include <cstdio>
#include <ctime>

namespace board {

std::string utcTime(std::chrono::system_clock::time_point when)
{
    const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
    // 1500 ms after the epoch leaves 500; %03d below pads a 7 to 007.
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count() % 1000;
    std::tm utc{};
#ifdef _WIN32
    // The two calls take their arguments in opposite order; both fill the caller's own tm rather
    // than a shared one.
    gmtime_s(&utc, &seconds);
#else
    gmtime_r(&seconds, &utc);
#endif
    char text[40];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
    char withMs[48];
    std::snprintf(withMs, sizeof withMs, "%s.%03dZ", text, static_cast<int>(ms));
    return withMs;
}

}  // namespace board
