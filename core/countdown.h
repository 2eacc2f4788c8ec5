// The board's repeating countdown as every program keeps it beside the board: the period counts
// down on screen to 0, one step a second, and on the step after 0 the board is told that the
// period has run out and the count starts over. Whoever owns the one-second rhythm (a Qt timer,
// a wait between two ticks) calls tick(), so the count needs no clock of its own.
#pragma once

#include <cstdint>

namespace board {

struct Countdown {
    std::int32_t left = 0;    // what is shown now
    std::int32_t period = 0;  // what each run starts from

    void start(std::int32_t seconds)
    {
        period = seconds;
        left = seconds;
    }
    // One second on. True when the period has run out: tell the board (its "elapsed" command);
    // the count has started over.
    bool tick()
    {
        if (--left >= 0)
            return false;
        left = period;
        return true;
    }
};

}  // namespace board
