/*
 * Reports and errors read from the handle go into pending_ under mutex_; the UI thread takes them
 * with takeNext() and gives each back through handled(), which makes room for another read. Two
 * loops fill that queue: run(), on a thread of its own, blocks in each read, while
 * readAvailable(), called by a poller, reads with a zero timeout. Both stop reading once
 * unhandled_ reaches readAhead, so a taken entry that never comes back costs its room for good.
 * The read buffer and the last queued report need no lock, as the reading thread alone touches
 * them.
 */
#include "hid/device_reader.h"

#include "core/quiet_thread.h"
#include "core/worker_threads.h"
#ifdef __linux__
#include "hid/device_poller.h"
#endif

#include <algorithm>

namespace hid {

DeviceReader::DeviceReader(HidDevice* device, std::unique_ptr<DeviceHandle> handle, Timing timing)
    : device_(device), handle_(std::move(handle)), timing_(timing), buffer_(kBufferSize)
{
    // With 0, hasRoom() would be false for ever and run() would wait for a count below zero, so
    // nothing would be read.
    if (timing_.readAhead == 0)
        timing_.readAhead = 1;
}

DeviceReader::~DeviceReader() = default;

void DeviceReader::start(Sinks sinks)
{
    // Set before the thread exists, since run() uses the sinks without a lock.
    sinks_ = std::move(sinks);
    threads::startWorker([self = shared_from_this()] { self->run(); });
}

void DeviceReader::startPolled(Sinks sinks, const std::shared_ptr<DevicePoller>& poller)
{
    sinks_ = std::move(sinks);
    poller_ = poller;
#ifdef __linux__
    poller->add(shared_from_this());
#endif
}

void DeviceReader::wakePoller()
{
#ifdef __linux__
    if (const auto poller = poller_.lock())
        poller->wake();
#endif
}

void DeviceReader::requestStop()
{
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    wakePoller();
}

bool DeviceReader::stopRequested() const
{
    std::lock_guard lock(mutex_);
    return stop_;
}

bool DeviceReader::takeNext(Entry& entry)
{
    std::lock_guard lock(mutex_);
    if (pending_.empty()) {
        // Cleared under the lock that found the queue empty, so an entry queued right afterwards
        // makes queue() return true. The UI thread must therefore take entries until this returns
        // false, or it is not told of later ones.
        told_ = false;
        return false;
    }
    entry = std::move(pending_.front());
    pending_.pop_front();
    return true;
}

void DeviceReader::handled(Entry&& entry, bool repeatsWanted)
{
    bool roomAgain = false;
    {
        std::lock_guard lock(mutex_);
        // Compared before the decrement: with a read-ahead of 64, going from 64 to 63 wakes the
        // poller, going from 63 to 62 does not.
        roomAgain = unhandled_ == timing_.readAhead;
        --unhandled_;
        if (pending_.empty())  // else a newer entry waits, and it decides
            repeatsWanted_ = repeatsWanted;
        if (entry.report.capacity() > 0 && spare_.size() < timing_.readAhead)
            spare_.push_back(std::move(entry.report));
    }
    wake_.notify_all();
    if (roomAgain)  // a poller leaves a full reader out of its set until now
        wakePoller();
}

void DeviceReader::askForNextReport()
{
    std::lock_guard lock(mutex_);
    repeatsWanted_ = true;
}

void DeviceReader::writeComing()
{
    std::lock_guard lock(mutex_);
    ++writesUnderWay_;
}

void DeviceReader::writeEnded()
{
    std::lock_guard lock(mutex_);
    --writesUnderWay_;
    afterWrite_ = true;
}

bool DeviceReader::leaveOut(std::span<const std::uint8_t> report)
{
    if (!repeats_)
        return false;
    // The lengths are compared too, so a report that is only the beginning of the last one is no
    // repeat.
    const bool repeat = queuedAny_ && std::equal(report.begin(), report.end(), lastQueued_.begin(), lastQueued_.end());
    {
        std::lock_guard lock(mutex_);
        // Worked out before afterWrite_ is cleared, so the report that uses up the flag is itself
        // handed over. With two writes under way and one ended, the flag stays set until a report
        // is read after the second.
        const bool wanted = repeatsWanted_ || writesUnderWay_ > 0 || afterWrite_;
        if (writesUnderWay_ == 0)
            afterWrite_ = false;  // this is the report after the write
        if (!repeat || wanted)
            return false;
    }
    repeats_->count.fetch_add(1, std::memory_order_relaxed);
    repeats_->lastRead.store(std::chrono::steady_clock::now().time_since_epoch().count(), std::memory_order_relaxed);
    return true;
}

// Three entries queued before the UI thread looks return true, false, false: one notice covers
// them all.
bool DeviceReader::queue(Entry entry)
{
    std::lock_guard lock(mutex_);
    pending_.push_back(std::move(entry));
    ++unhandled_;
    repeatsWanted_ = true;  // until the UI thread has seen it
    const bool tell = !told_;
    told_ = true;
    return tell;
}

void DeviceReader::hand(Entry entry)
{
    // The sink runs after queue() has released mutex_, so it may call back into the reader without
    // deadlock.
    if (queue(std::move(entry)))
        sinks_.ready();
}

std::vector<std::uint8_t> DeviceReader::spareBuffer()
{
    std::lock_guard lock(mutex_);
    if (spare_.empty())
        return {};
    auto buffer = std::move(spare_.back());
    spare_.pop_back();
    return buffer;
}

bool DeviceReader::hasRoom() const
{
    std::lock_guard lock(mutex_);
    return unhandled_ < timing_.readAhead;
}

DeviceReader::Polled DeviceReader::readAvailable(bool& tell)
{
    for (;;) {
        // Checked before the read, so that a report without room stays in the handle.
        if (!hasRoom())
            return Polled::Full;
        const ReadResult result = handle_->read(buffer_, 0);
        if (result.status == ReadResult::Status::Timeout)
            return Polled::Read;
        if (result.status == ReadResult::Status::Interrupted)
            continue;
        if (result.status == ReadResult::Status::Gone)
            return Polled::Gone;
        Entry entry;
        if (result.status == ReadResult::Status::Report) {
            const std::span<const std::uint8_t> report(buffer_.data(), result.size);
            if (leaveOut(report))
                continue;
            if (repeats_) {
                lastQueued_.assign(report.begin(), report.end());
                queuedAny_ = true;
            }
            entry.report = spareBuffer();
            entry.report.assign(report.begin(), report.end());
            // queue() stands first: the other way round, a tell that is already true would skip it
            // and lose the report.
            tell = queue(std::move(entry)) || tell;
        } else {
            entry.failed = true;
            entry.error = result.error;
            tell = queue(std::move(entry)) || tell;
            return Polled::Failed;
        }
    }
}

void DeviceReader::finishPolled(bool gone)
{
    handle_.reset();  // closed on the poller's thread, which is the only one that polls it
    sinks_.finished(gone);
}

// A limit of 1 means that nothing is left unhandled: after three waiting reports and an error, all
// four must be handled.
void DeviceReader::waitUnhandledBelow(std::size_t limit)
{
    std::unique_lock lock(mutex_);
    wake_.wait(lock, [&] { return unhandled_ < limit || stop_; });
}

void DeviceReader::pause(std::chrono::milliseconds delay)
{
    std::unique_lock lock(mutex_);
    wake_.wait_for(lock, delay, [this] { return stop_; });
}

void DeviceReader::run()
{
    threads::keepSignalsAway();
    bool gone = false;
    while (!stopRequested()) {
        waitUnhandledBelow(timing_.readAhead);
        // The wait also ends on a stop, and another read could then block for the whole timeout.
        if (stopRequested())
            break;
        const ReadResult result = handle_->read(buffer_, timing_.readTimeoutMs);
        if (result.status == ReadResult::Status::Timeout || result.status == ReadResult::Status::Interrupted)
            continue;
        if (result.status == ReadResult::Status::Gone) {
            gone = true;  // unplugged: the rescan that follows rebuilds the list, nobody needs a message
            break;
        }
        Entry entry;
        if (result.status == ReadResult::Status::Report) {
            entry.report = spareBuffer();
            entry.report.assign(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(result.size));
            hand(std::move(entry));
        } else {
            entry.failed = true;
            entry.error = result.error;
            hand(std::move(entry));
            // The error is shown before anything else is read, then the device gets a rest.
            waitUnhandledBelow(1);
            pause(timing_.retryDelay);
        }
    }
    handle_.reset();  // closed on the thread that read from it
    sinks_.finished(gone);
}

}  // namespace hid
