// Threads that nobody waits for: a device's reader and writer, the poller, a name lookup. Each may
// outlive what started it (a read blocks up to its timeout, a write as long as a driver holds it, a
// lookup as long as the resolver takes), and closing the window must not wait for them.
//
// Still, none of them may be on its way out while the process ends. On Windows, ExitProcess stops
// the other threads wherever they are; one stopped inside the thread library's exit path keeps
// that library's lock, and the library's own clean-up at process end then waits for it for ever:
// the program hangs after its last line. So at exit every worker that has ended is joined, and one
// that ends later waits to be stopped with the others rather than leave. (A thread stopped while
// it blocks in a read or a wait holds no such lock.)
#pragma once

#include <functional>

namespace threads {

// Runs work on a new thread that the caller does not join. Workers that have ended are joined
// here and at exit, so they take no memory for long.
void startWorker(std::function<void()> work);

}  // namespace threads
