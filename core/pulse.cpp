/*
 * Sends "on" for the channels in order until one fails, waits only if none did, then sends "off"
 * to those whose "on" succeeded.
 */
#include "core/pulse.h"

namespace board {

PulseRun runPulse(const std::vector<int>& channels, const std::function<Failure(int channel, bool on)>& send,
                  const std::function<bool()>& wait)
{
    PulseRun run;
    for (const int channel : channels) {
        run.onFailure = send(channel, true);
        if (run.onFailure)
            break;
        run.switchedOn.push_back(channel);
    }
    if (!run.onFailure)
        run.waitedInFull = wait();
    for (const int channel : run.switchedOn) {
        // A failure here does not end the loop: the remaining channels still get their "off", and
        // the first failure is the one kept.
        if (auto failure = send(channel, false); failure && !run.offFailure)
            run.offFailure = std::move(failure);
    }
    return run;
}

}  // namespace board
