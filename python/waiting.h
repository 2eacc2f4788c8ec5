// Waits that Python code can sit in for as long as it likes: the interpreter lock is released
// (other Python threads run on), and between short steps the lock is taken back to let signal
// handlers run, so that Ctrl-C raises KeyboardInterrupt out of the wait. Signal handlers run
// on the main thread only; a wait elsewhere simply goes on.
#pragma once

#include <pybind11/pybind11.h>

#include <poll.h>

#include <algorithm>
#include <chrono>

namespace vantrel16py {

namespace py = pybind11;
using Clock = std::chrono::steady_clock;

// How long a step lasts at most. A signal usually cuts a step short (a read or poll of the main
// thread returns EINTR), but not one that arrives between two steps, nor a wait on a virtual
// device: this bounds how late Ctrl-C can be noticed then.
inline constexpr int kStepMs = 50;

// Runs `step` with the interpreter lock released until it returns true. Each step waits at
// most kStepMs. Throws error_already_set when a signal handler raised.
template <typename Step>
void untilDone(Step&& step)
{
    for (;;) {
        bool done = false;
        {
            py::gil_scoped_release released;
            done = step();
        }
        if (done)
            return;
        if (PyErr_CheckSignals() != 0)
            throw py::error_already_set();
    }
}

// Milliseconds until `deadline`, rounded up so that time left never reads as 0.
inline long long msUntil(Clock::time_point deadline)
{
    const auto left = deadline - Clock::now();
    return std::chrono::ceil<std::chrono::milliseconds>(left).count();
}

// Sleeps until `deadline`.
inline void sleepUntil(Clock::time_point deadline)
{
    untilDone([&] {
        const long long left = msUntil(deadline);
        if (left <= 0)
            return true;
        ::poll(nullptr, 0, static_cast<int>(std::min<long long>(left, kStepMs)));  // EINTR: look at once
        return false;
    });
}

}  // namespace vantrel16py
