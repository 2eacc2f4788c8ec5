// A pulse on outputs for programs that wait on their own thread (the command-line tool, the
// Python module): on, wait, off. Whatever happens after the first output went on (the wait cut
// short by a signal, a write that failed), every output that went on is switched off again.
#pragma once

#include "core/failure.h"

#include <functional>
#include <vector>

namespace board {

struct PulseRun {
    std::vector<int> switchedOn;  // in order
    Failure onFailure;            // the first write that failed while switching on
    bool waitedInFull = false;    // false: no wait (a failure first) or the wait was cut short
    Failure offFailure;           // the first write that failed while switching off
};

// `send` writes one switch command; `wait` waits the pulse's length and says whether it did so
// in full.
PulseRun runPulse(const std::vector<int>& channels, const std::function<Failure(int channel, bool on)>& send,
                  const std::function<bool()>& wait);

}  // namespace board
