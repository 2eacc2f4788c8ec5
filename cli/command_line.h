// What a vantrel16ctl command line asks for, read and checked before any board is touched.
#pragma once

#include "core/command_text.h"
#include "core/switching.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace cli {

enum class Command {
    Help,
    Version,
    List,
    Status,
    On,
    Off,
    Set,
    Toggle,
    Write,
    Reset,
    Pulse,
    Watch,
    TimerLoad,
    TimerStart,
    TimerElapsed,
    TimerStop,
    TimerRun,
};

inline constexpr int kDefaultTimeoutMs = 2000;
inline constexpr std::uint32_t kDefaultPulseMs = 500;

struct Invocation {
    Command command = Command::Help;
    std::optional<std::string> device;  // --device, else VANTREL16_DEVICE
    bool json = false;
    int timeoutMs = kDefaultTimeoutMs;
    bool all = false;                           // list --all
    std::vector<int> channels;                  // on, off, toggle, pulse
    std::vector<board::Switch> settings;  // set, in channel order
    std::uint16_t mask = 0;                     // write
    std::uint32_t pulseMs = kDefaultPulseMs;
    std::uint16_t seconds = 0;                  // timer load, timer run
};

// `arguments` without the program's name. `environmentDevice` is VANTREL16_DEVICE, if set.
board::Parsed<Invocation> parseCommandLine(const std::vector<std::string>& arguments,
                                           const std::optional<std::string>& environmentDevice);

extern const char* const kUsage;

}  // namespace cli
