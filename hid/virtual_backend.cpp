/*
 * Simulates HID devices in memory. A device copies each queued report or error into the queue of
 * every open handle, where read() waits for it; writes are recorded on the device and passed to
 * its hook. The device's one mutex guards its changing state and the handles' queues, and arrived_
 * wakes the waiting reads. The backend plugs and unplugs devices, announces each change and finds
 * them by path.
 */
#include "virtual_backend.h"

#include <cerrno>
#include <chrono>
#include <system_error>

namespace hid {
namespace {

// hidraw keeps this many reports per open file and drops newer ones while it is full.
constexpr std::size_t kQueueCapacity = 64;

OsError noDevice()
{
    return {ENODEV, QString::fromStdString(std::generic_category().message(ENODEV))};
}

}  // namespace

// One open handle on a device. The device keeps a bare pointer to queue_, so the handle registers
// it when built, removes it before it is destroyed, and can be neither copied nor moved.
class VirtualHandle final : public DeviceHandle {
public:
    explicit VirtualHandle(std::shared_ptr<VirtualDevice> device) : device_(std::move(device))
    {
        std::lock_guard lock(device_->mutex_);
        device_->queues_.push_back(&queue_);
    }

    ~VirtualHandle() override
    {
        std::lock_guard lock(device_->mutex_);
        std::erase(device_->queues_, &queue_);
    }

    VirtualHandle(const VirtualHandle&) = delete;
    VirtualHandle& operator=(const VirtualHandle&) = delete;

    ReadResult read(std::span<std::uint8_t> buffer, int timeoutMs) override
    {
        std::unique_lock lock(device_->mutex_);
        ++device_->readCalls_;
        const auto ready = [&] { return device_->gone_ || device_->readFault_ || !queue_.entries.empty(); };
        // The mutex is released during the wait, so other threads can queue reports meanwhile.
        if (!device_->arrived_.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready))
            return {};
        // Being gone wins over everything else: entries still queued are not delivered after an
        // unplug.
        if (device_->gone_)
            return {ReadResult::Status::Gone, 0, {}};
        // The fault is copied, not consumed, and the queue stays untouched, so waiting entries can
        // be read once the fault is cleared.
        if (device_->readFault_)
            return {ReadResult::Status::Error, 0, *device_->readFault_};
        VirtualDevice::Entry entry = std::move(queue_.entries.front());
        queue_.entries.pop_front();
        // Counted per handle and before the kind is known: one report read through two handles
        // adds 2, and an error counts like a report.
        ++device_->entriesTaken_;
        device_->taken_.notify_all();
        if (entry.failed)
            return {ReadResult::Status::Error, 0, entry.error};
        // A report longer than the buffer is cut: 64 bytes read into 16 give 16, and the rest is
        // lost.
        const std::size_t n = std::min(entry.report.size(), buffer.size());
        std::copy_n(entry.report.begin(), n, buffer.begin());
        if (n == 0)
            return {};
        return {ReadResult::Status::Report, n, {}};
    }

    bool write(std::span<const std::uint8_t> report) override
    {
        // Copied under the lock, so that setWriteHook() may replace the hook while this copy runs.
        std::function<void(std::span<const std::uint8_t>)> hook;
        {
            std::lock_guard lock(device_->mutex_);
            // A refused write is neither recorded nor shown to the hook.
            if (device_->gone_ || device_->writeFails_)
                return false;
            device_->writes_.emplace_back(report.begin(), report.end());
            hook = device_->writeHook_;
        }
        if (hook)
            hook(report);  // outside the lock: the hook usually queues an answer
        return true;
    }

private:
    // Shared, because the handle may outlast the backend's own reference after an unplug and still
    // needs the mutex.
    std::shared_ptr<VirtualDevice> device_;
    VirtualDevice::Queue queue_;
};

VirtualDevice::VirtualDevice(QString path, Identity identity)
    : path_(std::move(path)), identity_(std::move(identity))
{
}

void VirtualDevice::broadcast(Entry entry)
{
    {
        std::lock_guard lock(mutex_);
        for (Queue* queue : queues_) {
            // A full queue drops the entry for its own handle only. With 64 waiting, the 65th is
            // lost there while other handles still get it. With no handle open, the entry reaches
            // nobody.
            if (queue->entries.size() < kQueueCapacity)
                queue->entries.push_back(entry);
        }
    }
    arrived_.notify_all();
}

void VirtualDevice::queueReport(std::vector<std::uint8_t> report)
{
    broadcast({std::move(report), false, {}});
}

void VirtualDevice::queueReadError(const OsError& error)
{
    broadcast({{}, true, error});
}

void VirtualDevice::setReadFault(std::optional<OsError> fault)
{
    {
        std::lock_guard lock(mutex_);
        readFault_ = std::move(fault);
    }
    // Wakes waiting reads, so that a new fault shows at once instead of after their timeout.
    arrived_.notify_all();
}

void VirtualDevice::setWriteFails(bool fails)
{
    std::lock_guard lock(mutex_);
    writeFails_ = fails;
}

void VirtualDevice::setOpenError(std::optional<OsError> error)
{
    std::lock_guard lock(mutex_);
    openError_ = std::move(error);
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
    // The count runs from the device's creation, not from this call: with 3 taken already, a count
    // of 5 waits for two more.
    return taken_.wait_for(lock, timeout, [&] { return entriesTaken_ >= count; });
}

int VirtualDevice::openHandles() const
{
    std::lock_guard lock(mutex_);
    return static_cast<int>(queues_.size());
}

void VirtualDevice::unplug()
{
    {
        std::lock_guard lock(mutex_);
        // Never set back: plugging in again makes a new device.
        gone_ = true;
    }
    arrived_.notify_all();
}

VirtualBackend::VirtualBackend(QObject* parent) : Backend(parent) {}

std::shared_ptr<VirtualDevice> VirtualBackend::plug(VirtualDevice::Identity identity)
{
    // Numbers are not reused: after virtual:0 is unplugged, the next device still gets a new path.
    auto device = std::make_shared<VirtualDevice>(QStringLiteral("virtual:%1").arg(nextId_++), std::move(identity));
    devices_.push_back(device);
    // Emitted after the list has changed, so that a receiver that enumerates at once sees the new
    // device.
    emit devicesChanged();
    return device;
}

void VirtualBackend::unplug(const std::shared_ptr<VirtualDevice>& device)
{
    // A device that is unknown or already unplugged changes nothing and sends no signal.
    if (std::erase(devices_, device) == 0)
        return;
    device->unplug();
    emit devicesChanged();
}

std::vector<DeviceInfo> VirtualBackend::enumerate()
{
    std::vector<DeviceInfo> infos;
    infos.reserve(devices_.size());
    for (const auto& device : devices_) {
        const auto& id = device->identity();
        infos.push_back({device->path(), id.vendorId, id.productId, id.productString, id.serialNumber});
    }
    return infos;
}

std::shared_ptr<VirtualDevice> VirtualBackend::find(const QString& path) const
{
    for (const auto& device : devices_) {
        if (device->path() == path)
            return device;
    }
    return nullptr;
}

OpenResult VirtualBackend::open(const QString& path)
{
    const auto device = find(path);
    if (!device)
        return {nullptr, noDevice()};
    {
        // This scope must end before the handle is built, because its constructor locks the same
        // mutex.
        std::lock_guard lock(device->mutex_);
        if (device->openError_)
            return {nullptr, *device->openError_};
    }
    return {std::make_unique<VirtualHandle>(device), {}};
}

ReportLengths VirtualBackend::reportLengths(const QString& path)
{
    const auto device = find(path);
    // An unknown path gives all lengths as 0.
    return device ? device->identity().lengths : ReportLengths{};
}

}  // namespace hid
