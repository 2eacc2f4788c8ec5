// Our HID device controller: keeps the list of present devices, tells when that set changes,
// runs enumeration passes, checks devices out and back in, and runs one reader per checked-out
// device and one writer per device written to. Their reports, errors and write results arrive
// here, on the UI thread.
#pragma once

#include "hid/device_reader.h"
#include "hid/device_writer.h"
#include "hid/hid_device.h"

#include <QByteArrayView>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <functional>
#include <memory>
#include <vector>

namespace hid {

class DevicePoller;
class HidDeviceController;
class HotplugMonitor;
class Mailbox;

// A checked-out device. Move-only; giving it back (reset or destruction) stops its reader and
// retires its writer.
class HidDeviceRef {
public:
    HidDeviceRef() = default;
    HidDeviceRef(HidDeviceController* controller, std::shared_ptr<HidDevice> device);
    ~HidDeviceRef();
    HidDeviceRef(HidDeviceRef&& other) noexcept;
    HidDeviceRef& operator=(HidDeviceRef&& other) noexcept;
    HidDeviceRef(const HidDeviceRef&) = delete;
    HidDeviceRef& operator=(const HidDeviceRef&) = delete;

    HidDevice* get() const { return device_.get(); }
    HidDevice* operator->() const { return device_.get(); }
    explicit operator bool() const { return device_ != nullptr; }
    void reset();

private:
    QPointer<HidDeviceController> controller_;
    std::shared_ptr<HidDevice> device_;
};

class HidDeviceController : public QObject {
    Q_OBJECT
public:
    // Return false to end the pass early.
    using EnumerateHandler = std::function<bool(HidDevice& device, int index)>;

    explicit HidDeviceController(QObject* parent = nullptr);
    // Waits for no thread: readers and writers end on their own.
    ~HidDeviceController() override;

    void addBackend(std::unique_ptr<Backend> backend);
    // Follows the system's hot-plug notifications (udev on Linux, device interfaces on Windows);
    // without them, or where they may miss a change, rescans periodically too.
    void watchSystemHotplug();

    void setReaderTiming(DeviceReader::Timing timing) { timing_ = timing; }
    // Devices checked out from now on are read by one thread that polls them all, where their
    // backend offers a poll descriptor (hidraw nodes, virtual devices on Linux); the others keep
    // a reader thread each. Their reports reach the receivers in batches, a couple of
    // milliseconds after the first one: for a program that reads many boards at once.
    void readThroughOnePoller() { usePoller_ = true; }
    // Where the poller reads, a report that repeats the device's last one byte for byte is then
    // left out (counted in HidDevice::repeatsLeftOut), unless `needsRepeats` said after the last
    // report that its repeats still matter, or the report follows a write (the first one after
    // each write always comes). For a program whose receivers of deviceData are all answered
    // for by `needsRepeats`, which runs after they have returned. An empty one: every repeat
    // is wanted again.
    void leaveOutRepeats(std::function<bool(HidDevice& device)> needsRepeats) { needsRepeats_ = std::move(needsRepeats); }
    // Commands a device's writer may hold; more are refused until it catches up.
    void setWriteQueueCapacity(std::size_t capacity) { writeQueueCapacity_ = capacity; }

    // Calls `handler` for each present device in order. Devices the handler did not check out
    // are closed again afterwards.
    void enumerate(const EnumerateHandler& handler);
    // Empty when `index` is out of range or that device is already checked out.
    HidDeviceRef checkOut(int index);
    // Empty when `device` is not present or already checked out.
    HidDeviceRef checkOut(HidDevice& device);
    int deviceCount() const { return static_cast<int>(devices_.size()); }

    // Compares the present devices with the last scan. On a difference it emits deviceArrived
    // for each new device, deviceDeparted for each one gone, then deviceChange.
    void scan();

    // Commands handed to writers and not yet written or failed (tests and benchmarks wait on it).
    std::size_t writesInFlight() const;

signals:
    // `device` stays valid until the next scan at least; check it out to keep it.
    void deviceArrived(hid::HidDevice* device);
    // `device` is gone; references to it still checked out write nothing more.
    void deviceDeparted(hid::HidDevice* device);
    // The set of devices changed: those that stayed are the same objects as before.
    void deviceChange();
    // `payload` is valid only during the call; the reader waits until every receiver returned.
    void deviceData(hid::HidDevice* device, quint8 reportId, QByteArrayView payload);
    void deviceDataError(hid::HidDevice* device, const hid::OsError& error);

private:
    friend class HidDevice;
    friend class HidDeviceRef;
    struct Present {
        Backend* backend;
        DeviceInfo info;
        bool operator==(const Present&) const = default;
    };

    void giveBack(const std::shared_ptr<HidDevice>& device);
    void scheduleScan();
    void startReader(HidDevice& device, std::unique_ptr<DeviceHandle> handle);
    // Null where no poller can run.
    std::shared_ptr<DevicePoller> poller();
    std::shared_ptr<DeviceWriter> startWriter(std::unique_ptr<DeviceHandle> handle);
    // UI thread: one mailbox entry per wake-up.
    Q_INVOKABLE void drain();
    // Hands every entry the reader has waiting to the receivers, in order.
    void deliver(const std::shared_ptr<DeviceReader>& reader);
    // A reader has ended; when its device vanished, that device is absent from now on.
    void readerFinished(const std::shared_ptr<DeviceReader>& reader, bool gone);
    std::vector<Present> presentDevices() const;

    std::vector<std::unique_ptr<Backend>> backends_;
    std::vector<Present> lastScan_;
    std::vector<std::shared_ptr<HidDevice>> devices_;
    std::vector<std::weak_ptr<DeviceWriter>> writers_;  // running or winding down
    DeviceReader::Timing timing_;
    std::size_t writeQueueCapacity_ = 64;
    QTimer coalesce_;
    QTimer periodicRescan_;
    std::unique_ptr<HotplugMonitor> hotplug_;
    bool usePoller_ = false;
    std::function<bool(HidDevice&)> needsRepeats_;
    std::shared_ptr<DevicePoller> poller_;
    // Shared with the threads, which may outlive us.
    std::shared_ptr<Mailbox> mailbox_;
};

}  // namespace hid

Q_DECLARE_METATYPE(hid::OsError)
