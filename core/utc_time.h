// A moment as the programs print and publish it: UTC, ISO 8601, with milliseconds
// ("2026-12-16T02:04:01.123Z").
#pragma once

#include <chrono>
#include <string>

namespace board {

std::string utcTime(std::chrono::system_clock::time_point when);

}  // namespace board
