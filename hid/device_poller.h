// One thread that reads many devices: it waits on all their handles' poll descriptors at once,
// and on each wake-up reads every handle that has something, looks once more for handles that
// became ready meanwhile, and tells the UI thread of all of it in one batch. Boards that report
// together thus cost one wake-up of each thread, without a timer that holds reports back.
//
// Readers join with DeviceReader::startPolled and leave with requestStop(); their handles are
// closed on the poller's thread, between two waits, so a descriptor is never closed (or reused)
// while it is being polled. Like a reader thread, the poller keeps itself alive until it ends,
// and nobody waits for it.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace hid {

class DeviceReader;

class DevicePoller : public std::enable_shared_from_this<DevicePoller> {
public:
    using Batch = std::vector<std::shared_ptr<DeviceReader>>;
    // Called on the poller thread with the readers whose entries wait (each once); it must post
    // its work to the UI thread and return at once.
    using ReadySink = std::function<void(Batch)>;

    // Starts the thread; null when the system gives no wake-up descriptor.
    static std::shared_ptr<DevicePoller> start(ReadySink ready);
    ~DevicePoller();
    DevicePoller(const DevicePoller&) = delete;
    DevicePoller& operator=(const DevicePoller&) = delete;

    void add(std::shared_ptr<DeviceReader> reader);
    // Any thread: the set of readers, or the room they have, changed.
    void wake();
    // Non-blocking: the thread closes every handle and ends.
    void stop();

private:
    DevicePoller(ReadySink ready, int wakeFd, int epollFd);
    void run();

    const ReadySink ready_;
    const int wakeFd_;
    const int epollFd_;
    std::mutex mutex_;
    Batch joining_;
    bool stop_ = false;
};

}  // namespace hid
