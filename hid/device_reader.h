// The background reader of one checked-out device. It owns its own handle (hidapi handles are
// not shared between threads) and hands every report or error over to the UI thread, in order.
// It may read up to `readAhead` reports before the UI thread has handled them, which absorbs a
// burst from a fast board the way the kernel's own report buffer does; with a read-ahead of 1
// it waits for each handler before it reads again.
//
// Nobody waits for a reader to end: its thread keeps the reader alive, notices a stop after its
// current read at the latest, closes its handle on its own thread and ends.
#pragma once

#include "core/hid_backend.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace hid {

class HidDevice;

class DeviceReader : public std::enable_shared_from_this<DeviceReader> {
public:
    struct Timing {
        // How long one read blocks: bounds how soon a stop is noticed, and sets the idle wake-ups.
        // Nothing waits for it: not a give-back, not the program's exit.
        int readTimeoutMs = 1000;
        std::chrono::milliseconds retryDelay{1000};  // pause after a failed read
        std::size_t readAhead = 64;  // reports read but not yet handled, at most
    };

    // What the UI thread takes from the reader: a report (report-ID byte first) or an error.
    struct Entry {
        std::vector<std::uint8_t> report;
        bool failed = false;
        OsError error;
    };

    // Called on the reader thread; each must post its work to the UI thread and return at once.
    struct Sinks {
        std::function<void()> ready;               // entries wait; take them with takeNext()
        std::function<void(bool gone)> finished;   // the thread ends; `gone`: the device vanished
    };

    DeviceReader(HidDevice* device, std::unique_ptr<DeviceHandle> handle, Timing timing);
    ~DeviceReader();
    DeviceReader(const DeviceReader&) = delete;
    DeviceReader& operator=(const DeviceReader&) = delete;

    void start(Sinks sinks);
    // Non-blocking: the thread ends after its current read at the latest.
    void requestStop();
    bool stopRequested() const;

    // UI thread. The next entry, or false when none waits (the next one then calls ready again).
    bool takeNext(Entry& entry);
    // UI thread, once the handler of a taken entry has returned.
    void handled(Entry&& entry);

    HidDevice* device() const { return device_; }

    // Larger than any report hidraw hands out.
    static constexpr std::size_t kBufferSize = kMaxReportLength;

private:
    void run();
    // Queues an entry for the UI thread and tells it when it was not told yet.
    void hand(Entry entry);
    // Waits until fewer than `limit` entries are unhandled or a stop is requested.
    void waitUnhandledBelow(std::size_t limit);
    // Waits `delay` unless a stop is requested sooner; no polling.
    void pause(std::chrono::milliseconds delay);

    HidDevice* device_;
    std::unique_ptr<DeviceHandle> handle_;
    Timing timing_;
    Sinks sinks_;
    std::vector<std::uint8_t> buffer_;

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Entry> pending_;
    std::vector<std::vector<std::uint8_t>> spare_;  // report buffers handed back, for reuse
    std::size_t unhandled_ = 0;  // pending plus the one being handled
    bool told_ = false;          // the UI thread knows that entries wait
    bool stop_ = false;
};

}  // namespace hid
