// Ctrl-C and SIGTERM (Ctrl-C and Ctrl-Break on Windows) for a one-shot program: a wait that a
// stop request cuts short, and a way to ask whether one came.
#pragma once

namespace cli {

class Interrupt {
public:
    virtual ~Interrupt() = default;
    // The signal that asked us to stop, or 0.
    virtual int stopSignal() const = 0;
    // Waits `ms` milliseconds; returns false at once when a stop was asked for, before or during.
    virtual bool wait(int ms) = 0;
};

// Catches the stop signals of the process while it lives and puts the previous handling back
// when it goes. One at a time.
class SignalInterrupt final : public Interrupt {
public:
    SignalInterrupt();
    ~SignalInterrupt() override;
    SignalInterrupt(const SignalInterrupt&) = delete;
    SignalInterrupt& operator=(const SignalInterrupt&) = delete;

    int stopSignal() const override;
    bool wait(int ms) override;
};

}  // namespace cli
