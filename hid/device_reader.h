// The background reader of one checked-out device. It owns its own handle (hidapi handles are
// not shared between threads), hands every report or error to the UI thread and waits until
// that has been handled before it reads again.
#pragma once

#include "hid_backend.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace hid {

class HidDevice;

class DeviceReader {
public:
    struct Timing {
        int readTimeoutMs = 200;  // how long one read blocks; bounds how soon a stop is noticed
        std::chrono::milliseconds retryDelay{1000};  // pause after a failed read
    };

    // Called on the reader thread; each must post its work to the UI thread and return at once.
    struct Sinks {
        std::function<void()> report;  // a report of size() bytes is in buffer()
        std::function<void(const OsError&)> error;
        std::function<void()> finished;  // the thread is about to end; join it from the UI thread
    };

    DeviceReader(HidDevice* device, std::unique_ptr<DeviceHandle> handle, Timing timing);
    ~DeviceReader();
    DeviceReader(const DeviceReader&) = delete;
    DeviceReader& operator=(const DeviceReader&) = delete;

    void start(Sinks sinks);
    // Non-blocking: the thread ends after its current read at the latest.
    void requestStop();
    void join();
    bool stopRequested() const;

    // UI thread, after a report or error has been handled: lets the thread read again.
    void handled();

    HidDevice* device() const { return device_; }
    const std::uint8_t* buffer() const { return buffer_.data(); }
    std::size_t size() const { return size_; }

    // Larger than any report hidraw hands out.
    static constexpr std::size_t kBufferSize = 16384;

private:
    void run();
    // Waits until the UI thread has handled the last hand-off or a stop is requested.
    void waitHandled();
    // Waits `delay` unless a stop is requested sooner; no polling.
    void pause(std::chrono::milliseconds delay);

    HidDevice* device_;
    std::unique_ptr<DeviceHandle> handle_;
    Timing timing_;
    Sinks sinks_;
    std::vector<std::uint8_t> buffer_;
    std::size_t size_ = 0;

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;
    bool pending_ = false;
    std::thread thread_;
};

}  // namespace hid
