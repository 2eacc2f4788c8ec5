// Preloaded into vantrel16-board by its test: a system where signalfd() fails.
#include <sys/signalfd.h>

#include <cerrno>

extern "C" int signalfd(int, const sigset_t*, int) noexcept
{
    errno = EMFILE;
    return -1;
}
