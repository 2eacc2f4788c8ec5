// Worker threads leave the process's signals (Ctrl-C, SIGTERM) to the thread that waits for
// them: a signal that lands on a worker would not cut the main thread's wait short.
#pragma once

namespace threads {

// Call first thing on a new worker thread.
void keepSignalsAway();

}  // namespace threads
