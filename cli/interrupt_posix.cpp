// A self-pipe: the handler only stores the signal and writes one byte, so a wait on the pipe
// wakes whichever moment the signal comes, with no window between looking and waiting.
#include "cli/interrupt.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <fcntl.h>

namespace cli {
namespace {

// Lock-free, so safe in a handler, and seen by whichever thread waits.
std::atomic<int> caught{0};
static_assert(std::atomic<int>::is_always_lock_free);
int pipeEnds[2] = {-1, -1};
struct sigaction previousInt;
struct sigaction previousTerm;

void onStop(int signal)
{
    const int saved = errno;
    caught = signal;
    const char byte = 1;
    [[maybe_unused]] const auto n = ::write(pipeEnds[1], &byte, 1);
    errno = saved;
}

}  // namespace

SignalInterrupt::SignalInterrupt()
{
    caught = 0;
    if (::pipe(pipeEnds) == 0) {
        for (int end : pipeEnds) {
            ::fcntl(end, F_SETFL, ::fcntl(end, F_GETFL) | O_NONBLOCK);
            ::fcntl(end, F_SETFD, FD_CLOEXEC);
        }
    }
    struct sigaction action {};
    action.sa_handler = onStop;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no restart: a blocking read returns and sees the stop
    ::sigaction(SIGINT, &action, &previousInt);
    ::sigaction(SIGTERM, &action, &previousTerm);
}

SignalInterrupt::~SignalInterrupt()
{
    ::sigaction(SIGINT, &previousInt, nullptr);
    ::sigaction(SIGTERM, &previousTerm, nullptr);
    for (int& end : pipeEnds) {
        if (end >= 0)
            ::close(end);
        end = -1;
    }
}

int SignalInterrupt::stopSignal() const
{
    return caught;
}

bool SignalInterrupt::wait(int ms)
{
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
    while (caught == 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            return true;
        pollfd ready{pipeEnds[0], POLLIN, 0};
        ::poll(&ready, 1, static_cast<int>(left));  // wakes on the pipe, a signal or the deadline
    }
    return false;
}

}  // namespace cli
