// Windows: the console's Ctrl-C and Ctrl-Break arrive on a thread of their own; an event wakes
// the waiting thread.
#include "cli/interrupt.h"

#include <windows.h>

#include <csignal>

namespace cli {
namespace {

volatile LONG caught = 0;
HANDLE stopEvent = nullptr;

BOOL WINAPI onConsoleEvent(DWORD type)
{
    if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT && type != CTRL_CLOSE_EVENT)
        return FALSE;
    InterlockedExchange(&caught, type == CTRL_C_EVENT ? SIGINT : SIGTERM);
    SetEvent(stopEvent);
    return TRUE;
}

}  // namespace

SignalInterrupt::SignalInterrupt()
{
    caught = 0;
    stopEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

SignalInterrupt::~SignalInterrupt()
{
    SetConsoleCtrlHandler(onConsoleEvent, FALSE);
    CloseHandle(stopEvent);
    stopEvent = nullptr;
}

int SignalInterrupt::stopSignal() const
{
    return static_cast<int>(caught);
}

bool SignalInterrupt::wait(int ms)
{
    if (caught != 0)
        return false;
    return WaitForSingleObject(stopEvent, static_cast<DWORD>(ms)) == WAIT_TIMEOUT;
}

}  // namespace cli
