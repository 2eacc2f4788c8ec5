// Our HID device controller: keeps the list of present devices, tells when that set changes,
// runs enumeration passes, checks devices out and back in, and runs one reader per checked-out
// device whose reports and errors arrive here, on the UI thread.
#pragma once

#include "device_reader.h"
#include "hid_device.h"

#include <QByteArrayView>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <deque>
#include <functional>
#include <mutex>
#include <memory>
#include <vector>

namespace hid {

class HidDeviceController;
class HotplugMonitor;

// A checked-out device. Move-only; giving it back (reset or destruction) stops its reader.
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
    ~HidDeviceController() override;

    void addBackend(std::unique_ptr<Backend> backend);
    // Follows the system's hot-plug notifications (udev on Linux); without them, rescans
    // periodically.
    void watchSystemHotplug();

    void setEnumerateHandler(EnumerateHandler handler) { enumerateHandler_ = std::move(handler); }
    void setReaderTiming(DeviceReader::Timing timing) { timing_ = timing; }

    // Calls the enumerate handler for each present device in order. Devices the handler did not
    // check out are closed again afterwards.
    void enumerate();
    // Empty when `index` is out of range or that device is already checked out.
    HidDeviceRef checkOut(int index);
    int deviceCount() const { return static_cast<int>(devices_.size()); }

    // Compares the present devices with the last scan; emits deviceChange only on a difference.
    void scan();

signals:
    void deviceChange();
    // `payload` is valid only during the call; the reader waits until every receiver returned.
    void deviceData(hid::HidDevice* device, quint8 reportId, QByteArrayView payload);
    void deviceDataError(hid::HidDevice* device, const hid::OsError& error);

private:
    friend class HidDeviceRef;
    struct Present {
        Backend* backend;
        DeviceInfo info;
        bool operator==(const Present&) const = default;
    };

    // What a reader tells the UI thread: it has entries waiting, or it has ended. Readers put
    // these in the inbox and post a bare wake-up for each; no data travels inside a Qt event,
    // so every hand-off is ordered by our own locks.
    struct Handover {
        enum class Kind { Ready, Finished };
        std::shared_ptr<DeviceReader> reader;
        Kind kind = Kind::Ready;
    };

    void giveBack(const std::shared_ptr<HidDevice>& device);
    void scheduleScan();
    void startReader(HidDevice& device, std::unique_ptr<DeviceHandle> handle);
    // Reader threads.
    void hand(Handover handover);
    // UI thread: one entry per wake-up.
    Q_INVOKABLE void takeHandover();
    // Hands every entry the reader has waiting to the receivers, in order.
    void deliver(const std::shared_ptr<DeviceReader>& reader);
    void reap(const std::shared_ptr<DeviceReader>& reader);
    std::vector<Present> presentDevices() const;

    std::vector<std::unique_ptr<Backend>> backends_;
    std::vector<Present> lastScan_;
    std::vector<std::shared_ptr<HidDevice>> devices_;
    std::vector<std::shared_ptr<DeviceReader>> readers_;  // running or winding down
    EnumerateHandler enumerateHandler_;
    DeviceReader::Timing timing_;
    QTimer coalesce_;
    QTimer periodicRescan_;
    std::unique_ptr<HotplugMonitor> hotplug_;
    std::mutex inboxMutex_;
    std::deque<Handover> inbox_;
};

}  // namespace hid

Q_DECLARE_METATYPE(hid::OsError)
