#include "device_reader.h"

namespace hid {

DeviceReader::DeviceReader(HidDevice* device, std::unique_ptr<DeviceHandle> handle, Timing timing)
    : device_(device), handle_(std::move(handle)), timing_(timing), buffer_(kBufferSize)
{
}

DeviceReader::~DeviceReader()
{
    requestStop();
    join();
}

void DeviceReader::start(Sinks sinks)
{
    sinks_ = std::move(sinks);
    thread_ = std::thread([this] { run(); });
}

void DeviceReader::requestStop()
{
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
}

void DeviceReader::join()
{
    if (thread_.joinable())
        thread_.join();
}

bool DeviceReader::stopRequested() const
{
    std::lock_guard lock(mutex_);
    return stop_;
}

void DeviceReader::handled()
{
    {
        std::lock_guard lock(mutex_);
        pending_ = false;
    }
    wake_.notify_all();
}

void DeviceReader::waitHandled()
{
    std::unique_lock lock(mutex_);
    wake_.wait(lock, [this] { return !pending_ || stop_; });
}

void DeviceReader::pause(std::chrono::milliseconds delay)
{
    std::unique_lock lock(mutex_);
    wake_.wait_for(lock, delay, [this] { return stop_; });
}

void DeviceReader::run()
{
    while (!stopRequested()) {
        const ReadResult result = handle_->read(buffer_, timing_.readTimeoutMs);
        if (result.status == ReadResult::Status::Timeout)
            continue;
        if (result.status == ReadResult::Status::Gone)
            break;  // unplugged: the rescan that follows rebuilds the list, nobody needs a message
        {
            std::lock_guard lock(mutex_);
            if (stop_)
                break;
            pending_ = true;
        }
        if (result.status == ReadResult::Status::Report) {
            size_ = result.size;
            sinks_.report();
            waitHandled();
        } else {
            sinks_.error(result.error);
            waitHandled();
            pause(timing_.retryDelay);
        }
    }
    handle_.reset();  // closed on the thread that read from it
    sinks_.finished();
}

}  // namespace hid
