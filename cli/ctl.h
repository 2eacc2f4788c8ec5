// vantrel16ctl's commands, run against whatever backends it is given: the real devices in the
// program, virtual boards in the tests.
#pragma once

#include "cli/command_line.h"
#include "cli/interrupt.h"
#include "core/hid_backend.h"

#include <iosfwd>
#include <string>
#include <vector>

namespace cli {

enum ExitStatus {
    kExitOk = 0,
    kExitBoardFailed = 1,
    kExitUsage = 2,
    kExitNoMatch = 3,
    kExitDenied = 4,
};

struct Context {
    std::vector<hid::Backend*> backends;
    std::string host;  // ids of boards without a serial of their own name the machine
    std::ostream& out;
    std::ostream& err;
    Interrupt& interrupt;
    bool outIsTerminal = false;  // the countdown of timer run then redraws its line
    int tickMs = 1000;           // timer run's second (tests shorten it)
};

// The whole program: parses `arguments` (without the program's name), runs the command, prints
// what it has to say and returns the exit status.
int runCommandLine(const std::vector<std::string>& arguments, const std::optional<std::string>& environmentDevice,
                   Context& context);

// Runs an already parsed command.
int run(const Invocation& invocation, Context& context);

}  // namespace cli
