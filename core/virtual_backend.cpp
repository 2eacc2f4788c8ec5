/*
 * Simulates HID devices in memory behind the DeviceHandle interface. Each VirtualHandle registers
 * its own queue with its VirtualDevice; broadcast copies an entry into each queue that has room,
 * and read takes it out under the device's mutex. The device's changed_ wakes blocked readers,
 * stalled writers and the waitFor and waitUntil calls, so a change that one of them waits for must
 * notify it. On Linux an eventfd per queue tells pollers that a read has something to return.
 * VirtualBackend keeps the list of plugged devices under its own mutex.
 */
#include "core/virtual_backend.h"

#include <algorithm>
#include <cerrno>

#ifdef __linux__
#include <sys/eventfd.h>
#include <unistd.h>
#endif

namespace hid {
namespace {

// hidraw keeps this many reports per open file and drops newer ones while it is full.
constexpr std::size_t kQueueCapacity = 64;

// `raised` mirrors the eventfd, so it is written once until clearSignal takes it down. Callers
// hold the device's mutex, which keeps flag and descriptor in step.
void setSignal(int signal, bool& raised)
{
#ifdef __linux__
    if (signal >= 0 && !raised) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = ::write(signal, &one, sizeof one);
        raised = true;
    }
#else
    (void)signal;
    (void)raised;
#endif
}

void clearSignal(int signal, bool& raised)
{
#ifdef __linux__
    if (signal >= 0 && raised) {
        std::uint64_t count = 0;
        // Reading sets the eventfd's counter back to zero, so it stops polling as readable.
        [[maybe_unused]] const auto taken = ::read(signal, &count, sizeof count);
        raised = false;
    }
#else
    (void)signal;
    (void)raised;
#endif
}

}  // namespace

class VirtualHandle final : public DeviceHandle {
public:
    explicit VirtualHandle(std::shared_ptr<VirtualDevice> device) : device_(std::move(device))
    {
#ifdef __linux__
        // Nonblocking, so a read or write on it cannot hang while the device's mutex is held.
        queue_.signal = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
#endif
        std::lock_guard lock(device_->mutex_);
        device_->queues_.push_back(&queue_);
        // A handle opened on a device already gone or at fault is signalled at once; its poller
        // would otherwise wait for an event that has already passed.
        if (device_->gone_ || device_->readFault_)
            setSignal(queue_.signal, queue_.raised);
        device_->changed_.notify_all();
    }

    ~VirtualHandle() override
    {
        {
            // The queue leaves the device's list before its descriptor is closed, so no later
            // broadcast can signal a closed descriptor. The notification is for
            // waitUntilDelivered, which may have been waiting for this very queue to empty.
            std::lock_guard lock(device_->mutex_);
            std::erase(device_->queues_, &queue_);
            device_->changed_.notify_all();
        }
#ifdef __linux__
        if (queue_.signal >= 0)
            ::close(queue_.signal);
#endif
    }

    // The device keeps the address of queue_, so a handle must stay one object from registration
    // to destruction.
    VirtualHandle(const VirtualHandle&) = delete;
    VirtualHandle& operator=(const VirtualHandle&) = delete;

    // A negative timeout waits without limit, 0 only looks, and a positive one waits that many
    // milliseconds. Gone comes before a read fault, and both before queued entries, so reports
    // still waiting at an unplug are not handed out.
    ReadResult read(std::span<std::uint8_t> buffer, int timeoutMs) override
    {
        std::unique_lock lock(device_->mutex_);
        ++device_->readCalls_;
        const auto ready = [&] { return device_->gone_ || device_->readFault_ || !queue_.entries.empty(); };
        if (timeoutMs < 0)
            device_->changed_.wait(lock, ready);  // blocks like hidapi does
        else if (timeoutMs == 0 ? !ready() : !device_->changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready)) {
            clearSignal(queue_.signal, queue_.raised);  // consistent under the lock: nothing waits, nothing is signalled
            return {};
        }
        if (device_->gone_)
            return {ReadResult::Status::Gone, 0, {}};
        // The signal stays raised, so a poller keeps coming back while the fault lasts. Once the
        // fault is lifted, the next read that times out with nothing queued takes the signal down.
        if (device_->readFault_)
            return {ReadResult::Status::Error, 0, *device_->readFault_};
        VirtualDevice::Entry entry = std::move(queue_.entries.front());
        queue_.entries.pop_front();
        if (queue_.entries.empty())
            clearSignal(queue_.signal, queue_.raised);
        // Counts per handle and includes queued errors: one report read through two handles counts
        // as two.
        ++device_->entriesTaken_;
        device_->changed_.notify_all();
        if (entry.failed)
            return {ReadResult::Status::Error, 0, entry.error};
        // A report longer than the buffer is cut, and the rest is lost: 64 bytes read into 8 leave
        // 8. An empty result looks the same as a timeout.
        const std::size_t n = std::min(entry.report.size(), buffer.size());
        std::copy_n(entry.report.begin(), n, buffer.begin());
        if (n == 0)
            return {};
        return {ReadResult::Status::Report, n, {}};
    }

    int pollDescriptor() const override { return queue_.signal; }

    bool write(std::span<const std::uint8_t> report) override
    {
        // Copied under the lock, so setWriteHook can replace the device's hook while this call
        // still runs the old one.
        std::function<void(std::span<const std::uint8_t>)> hook;
        {
            std::unique_lock lock(device_->mutex_);
            if (device_->writesStall_ && !device_->gone_) {
                ++device_->stalledWrites_;
                device_->changed_.notify_all();
                // Ends when the stall is lifted or the device is unplugged; in the second case the
                // check below makes the write fail.
                device_->changed_.wait(lock, [&] { return !device_->writesStall_ || device_->gone_; });
                --device_->stalledWrites_;
            }
            if (device_->gone_ || device_->writeFails_)
                return false;
            if (device_->keepsWrites_)
                device_->writes_.emplace_back(report.begin(), report.end());
            // Counted even when the bytes are not kept, so waitForWrites works either way.
            ++device_->writeCount_;
            device_->changed_.notify_all();
            hook = device_->writeHook_;
        }
        if (hook)
            hook(report);  // outside the lock: the hook usually queues an answer
        return true;
    }

private:
    // Shared ownership keeps the device, and the mutex that the destructor locks, alive after the
    // backend has dropped it.
    std::shared_ptr<VirtualDevice> device_;
    VirtualDevice::Queue queue_;
};

VirtualDevice::VirtualDevice(DeviceInfo info, ReportLengths lengths) : info_(std::move(info)), lengths_(lengths) {}

// Each queue gets its own copy, and a full one misses the entry while the others still receive it.
void VirtualDevice::broadcast(Entry entry, bool announce)
{
    std::lock_guard lock(mutex_);
    for (Queue* queue : queues_) {
        if (queue->entries.size() < kQueueCapacity) {
            // Signals only when the queue goes from empty to filled; an entry that joins others
            // adds no signal of its own.
            if (announce && queue->entries.empty())
                setSignal(queue->signal, queue->raised);
            queue->entries.push_back(entry);
        }
    }
    changed_.notify_all();
}

// Takes no lock: setReadFault and unplug call it with mutex_ already held.
void VirtualDevice::signalQueues()
{
    for (Queue* queue : queues_)
        setSignal(queue->signal, queue->raised);
}

void VirtualDevice::queueReport(std::vector<std::uint8_t> report)
{
    broadcast({std::move(report), false, {}});
}

// The entry is queued and blocked readers wake, but the eventfd stays as it was until
// announceReports: a read can find the report before a poller hears of it.
void VirtualDevice::queueReportUnannounced(std::vector<std::uint8_t> report)
{
    broadcast({std::move(report), false, {}}, false);
}

void VirtualDevice::announceReports()
{
    std::lock_guard lock(mutex_);
    for (Queue* queue : queues_) {
        if (!queue->entries.empty())  // a reader may have found them already
            setSignal(queue->signal, queue->raised);
    }
}

// Takes its turn behind reports already queued and is returned once per handle, unlike
// setReadFault, whose error comes back on each read until it is lifted.
void VirtualDevice::queueReadError(const OsError& error)
{
    broadcast({{}, true, error});
}

void VirtualDevice::setReadFault(std::optional<OsError> fault)
{
    std::lock_guard lock(mutex_);
    readFault_ = std::move(fault);
    if (readFault_)
        signalQueues();
    changed_.notify_all();
}

void VirtualDevice::setWriteFails(bool fails)
{
    std::lock_guard lock(mutex_);
    // No notification, as none of the waits on changed_ looks at this flag.
    writeFails_ = fails;
}

void VirtualDevice::setWritesStall(bool stall)
{
    std::lock_guard lock(mutex_);
    writesStall_ = stall;
    // Wakes the writes held in VirtualHandle::write so that they can go on.
    changed_.notify_all();
}

int VirtualDevice::stalledWrites() const
{
    std::lock_guard lock(mutex_);
    return stalledWrites_;
}

void VirtualDevice::setOpenError(std::optional<OsError> error)
{
    std::lock_guard lock(mutex_);
    openError_ = std::move(error);
}

void VirtualDevice::failLengthLookups(int count)
{
    std::lock_guard lock(mutex_);
    failingLookups_ = count;
}

std::optional<ReportLengths> VirtualDevice::lookUpLengths()
{
    std::lock_guard lock(mutex_);
    // Each failure uses up one: after failLengthLookups(2) two lookups give nothing and the third
    // gives the lengths.
    if (failingLookups_ > 0) {
        --failingLookups_;
        return std::nullopt;
    }
    return lengths_;
}

void VirtualDevice::setWriteHook(std::function<void(std::span<const std::uint8_t>)> hook)
{
    std::lock_guard lock(mutex_);
    writeHook_ = std::move(hook);
}

std::vector<std::vector<std::uint8_t>> VirtualDevice::writes() const
{
    std::lock_guard lock(mutex_);
    return writes_;
}

// `count` is the device's running total, not the writes since this call, so it returns true at
// once if that many were already made.
bool VirtualDevice::waitForWrites(std::size_t count, std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return writeCount_ >= count; });
}

int VirtualDevice::readCalls() const
{
    std::lock_guard lock(mutex_);
    return readCalls_;
}

int VirtualDevice::entriesTaken() const
{
    std::lock_guard lock(mutex_);
    return entriesTaken_;
}

bool VirtualDevice::waitUntilTaken(int count, std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return entriesTaken_ >= count; });
}

// Looks at the queues of open handles only; with none open it is true at once.
bool VirtualDevice::waitUntilDelivered(std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] {
        return std::all_of(queues_.begin(), queues_.end(), [](const Queue* queue) { return queue->entries.empty(); });
    });
}

int VirtualDevice::openHandles() const
{
    std::lock_guard lock(mutex_);
    // Each open handle has exactly one queue registered.
    return static_cast<int>(queues_.size());
}

bool VirtualDevice::isGone() const
{
    std::lock_guard lock(mutex_);
    return gone_;
}

void VirtualDevice::unplug()
{
    std::lock_guard lock(mutex_);
    // Set before the signals and under the same lock, so a woken reader or stalled writer finds
    // the device gone.
    gone_ = true;
    signalQueues();
    changed_.notify_all();
}

std::shared_ptr<VirtualDevice> VirtualBackend::plug(VirtualDevice::Identity identity, std::string path)
{
    std::shared_ptr<VirtualDevice> device;
    {
        std::lock_guard lock(mutex_);
        if (path.empty())
            path = "virtual:" + std::to_string(nextPath_++);
        // The instance number advances on each plug, even for a given path, so a device plugged
        // again at the same path can be told from the earlier one.
        DeviceInfo info{std::move(path), "virtual-instance:" + std::to_string(nextInstance_++), identity.vendorId,
                        identity.productId, std::move(identity.productString), std::move(identity.serialNumber),
                        std::move(identity.port), 0};
        device = std::make_shared<VirtualDevice>(std::move(info), identity.lengths);
        // Taken over at plug time: a later setKeepsWrites affects only devices plugged after it.
        // The device's lock is not needed, as nobody else has the device yet.
        device->keepsWrites_ = keepsWrites_;
        devices_.push_back(device);
    }
    // Called after the lock is released, so a listener may call enumerate() or devices() in
    // response.
    notifyChanged();
    return device;
}

void VirtualBackend::unplug(const std::shared_ptr<VirtualDevice>& device)
{
    {
        std::lock_guard lock(mutex_);
        // A device that is not in the list, such as one unplugged before, causes no second
        // notification.
        if (std::erase(devices_, device) == 0)
            return;
    }
    // By now the device has left the list, so a reader that learns it is gone will not find it by
    // enumerating.
    device->unplug();
    notifyChanged();
}

std::vector<std::shared_ptr<VirtualDevice>> VirtualBackend::devices() const
{
    std::lock_guard lock(mutex_);
    return devices_;
}

void VirtualBackend::setReportsInstances(bool reports)
{
    std::lock_guard lock(mutex_);
    reportsInstances_ = reports;
}

void VirtualBackend::setKeepsWrites(bool keeps)
{
    std::lock_guard lock(mutex_);
    keepsWrites_ = keeps;
}

std::vector<DeviceInfo> VirtualBackend::enumerate()
{
    std::lock_guard lock(mutex_);
    std::vector<DeviceInfo> infos;
    infos.reserve(devices_.size());
    for (const auto& device : devices_) {
        infos.push_back(device->info());
        // Clears the field in the returned copy; the device keeps its instance.
        if (!reportsInstances_)
            infos.back().instance.clear();
    }
    return infos;
}

// The shared pointer keeps the device usable after the lock is released, even if it is unplugged
// meanwhile. The first match in plug order wins.
std::shared_ptr<VirtualDevice> VirtualBackend::find(const std::string& path) const
{
    std::lock_guard lock(mutex_);
    for (const auto& device : devices_) {
        if (device->path() == path)
            return device;
    }
    return nullptr;
}

OpenResult VirtualBackend::open(const std::string& path)
{
    const auto device = find(path);
    if (!device)
        return {nullptr, osError(ENOENT)};
    {
        // This scope must end before the handle is made, because its constructor locks the same
        // mutex. A device unplugged in between still opens, and its first read reports Gone.
        std::lock_guard lock(device->mutex_);
        if (device->openError_)
            return {nullptr, *device->openError_};
    }
    return {std::make_unique<VirtualHandle>(device), {}};
}

std::optional<ReportLengths> VirtualBackend::reportLengths(const std::string& path)
{
    const auto device = find(path);
    if (!device)
        return std::nullopt;
    // An unknown path and a lookup set to fail both give no value, so the caller cannot tell them
    // apart.
    return device->lookUpLengths();
}

}  // namespace hid
