// The background reader of one checked-out device. It owns its own handle (hidapi handles are
// not shared between threads) and hands every report or error over to the UI thread, in order.
// It may read up to `readAhead` reports before the UI thread has handled them, which absorbs a
// burst from a fast board the way the kernel's own report buffer does; with a read-ahead of 1
// it waits for each handler before it reads again.
//
// Nobody waits for a reader to end: its thread keeps the reader alive, notices a stop after its
// current read at the latest, closes its handle on its own thread and ends.
//
// A reader whose handle has a poll descriptor may instead be read by a DevicePoller, which
// serves many readers from one thread; the queue towards the UI thread is the same. A polled
// reader may also leave out reports that repeat the last one it handed over, byte for byte,
// while the UI thread says it needs no repeats: boards that report every 100 ms whatever happens
// then cost the UI thread nothing while nothing changes. The UI thread's say is taken only for
// the newest entry, and every new entry counts as wanted until it has been handled, so no report
// is left out that the UI thread has not yet seen the like of and judged. Whatever the UI thread
// says, the first report read after each write has ended is handed over, as is every report
// read while a write is under way: whoever waits for the board's answer to a command gets it.
#pragma once

#include "core/hid_backend.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace hid {

class DevicePoller;
class HidDevice;

// The reports a reader left out as repeats, and when it read the last of them. Written by the
// reader, read by anyone: the reports came, only nobody was told.
struct RepeatTally {
    std::atomic<std::uint64_t> count{0};
    std::atomic<std::chrono::steady_clock::rep> lastRead{0};  // steady_clock ticks; 0: none yet
};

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
    // Instead of start(): `poller` reads the handle, which must have a poll descriptor. The
    // poller tells the UI thread of waiting entries itself, in batches; `sinks.ready` is unused.
    void startPolled(Sinks sinks, const std::shared_ptr<DevicePoller>& poller);
    // Before startPolled: repeats may be left out (see above), counted in `tally`.
    void leaveOutRepeats(std::shared_ptr<RepeatTally> tally) { repeats_ = std::move(tally); }
    bool leavesOutRepeats() const { return repeats_ != nullptr; }
    // Non-blocking: the thread ends after its current read at the latest.
    void requestStop();
    bool stopRequested() const;

    // UI thread. The next entry, or false when none waits (the next one then calls ready again).
    bool takeNext(Entry& entry);
    // UI thread, once the handler of a taken entry has returned. `repeatsWanted`: whether a
    // repeat of this entry's report must still be handed over (taken when no newer entry waits).
    void handled(Entry&& entry, bool repeatsWanted = true);
    // UI thread: the next report is handed over even if it repeats the last one.
    void askForNextReport();
    // UI thread, around each write to the device: before it is queued, and once its result is in.
    void writeComing();
    void writeEnded();

    HidDevice* device() const { return device_; }

    // ---- The poller's side, on its thread only.
    enum class Polled { Read, Full, Failed, Gone };  // Read: nothing more waits
    int pollDescriptor() const { return handle_ ? handle_->pollDescriptor() : -1; }
    // Whether the UI thread has room for another entry.
    bool hasRoom() const;
    // Reads every report the handle has without waiting (while there is room). `tell` becomes
    // true when the UI thread must be told that entries wait.
    Polled readAvailable(bool& tell);
    // Closes the handle and says so, as the thread does when it ends.
    void finishPolled(bool gone);
    std::chrono::milliseconds retryDelay() const { return timing_.retryDelay; }

    // Larger than any report hidraw hands out.
    static constexpr std::size_t kBufferSize = kMaxReportLength;

private:
    void run();
    // Queues an entry for the UI thread and tells it when it was not told yet.
    void hand(Entry entry);
    void wakePoller();
    // Queues an entry; true when the UI thread must be told.
    bool queue(Entry entry);
    // Poller thread: whether the report just read is a repeat that nobody needs (then counted).
    bool leaveOut(std::span<const std::uint8_t> report);
    // A reused report buffer, when one was handed back.
    std::vector<std::uint8_t> spareBuffer();
    // Waits until fewer than `limit` entries are unhandled or a stop is requested.
    void waitUnhandledBelow(std::size_t limit);
    // Waits `delay` unless a stop is requested sooner; no polling.
    void pause(std::chrono::milliseconds delay);

    HidDevice* device_;
    std::unique_ptr<DeviceHandle> handle_;
    Timing timing_;
    Sinks sinks_;
    std::weak_ptr<DevicePoller> poller_;  // set before the poller sees this reader, then read only
    std::vector<std::uint8_t> buffer_;
    std::shared_ptr<RepeatTally> repeats_;  // set before the poller sees this reader
    std::vector<std::uint8_t> lastQueued_;  // poller thread: the last report handed over
    bool queuedAny_ = false;

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Entry> pending_;
    std::vector<std::vector<std::uint8_t>> spare_;  // report buffers handed back, for reuse
    std::size_t unhandled_ = 0;  // pending plus the one being handled
    bool told_ = false;          // the UI thread knows that entries wait
    bool stop_ = false;
    bool repeatsWanted_ = true;  // the newest entry's repeats must be handed over
    int writesUnderWay_ = 0;     // queued and without a result yet
    bool afterWrite_ = false;    // a write has ended and no report was read since
};

}  // namespace hid
