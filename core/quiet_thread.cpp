#include "core/quiet_thread.h"

#include <initializer_list>

#ifndef _WIN32
#include <pthread.h>
#include <signal.h>
#endif

namespace threads {

void keepSignalsAway()
{
#ifndef _WIN32
    sigset_t all;
    sigfillset(&all);
    // Faults that the kernel raises on this very thread must still reach it.
    for (int fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT})
        sigdelset(&all, fault);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);
#endif
}

}  // namespace threads
