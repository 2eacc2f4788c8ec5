#include "hid/device_reader.h"

#include "core/quiet_thread.h"

#include <thread>

namespace hid {

DeviceReader::DeviceReader(HidDevice* device, std::unique_ptr<DeviceHandle> handle, Timing timing)
    : device_(device), handle_(std::move(handle)), timing_(timing), buffer_(kBufferSize)
{
    if (timing_.readAhead == 0)
        timing_.readAhead = 1;
}

DeviceReader::~DeviceReader() = default;

void DeviceReader::start(Sinks sinks)
{
    sinks_ = std::move(sinks);
    std::thread([self = shared_from_this()] { self->run(); }).detach();
}

void DeviceReader::requestStop()
{
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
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
        told_ = false;
        return false;
    }
    entry = std::move(pending_.front());
    pending_.pop_front();
    return true;
}

void DeviceReader::handled(Entry&& entry)
{
    {
        std::lock_guard lock(mutex_);
        --unhandled_;
        if (entry.report.capacity() > 0 && spare_.size() < timing_.readAhead)
            spare_.push_back(std::move(entry.report));
    }
    wake_.notify_all();
}

void DeviceReader::hand(Entry entry)
{
    bool tell = false;
    {
        std::lock_guard lock(mutex_);
        pending_.push_back(std::move(entry));
        ++unhandled_;
        tell = !told_;
        told_ = true;
    }
    if (tell)
        sinks_.ready();
}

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
            {
                std::lock_guard lock(mutex_);
                if (!spare_.empty()) {
                    entry.report = std::move(spare_.back());
                    spare_.pop_back();
                }
            }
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
