// One HID device as the controller knows it: identity, cached product string and report
// lengths, and the writer that its commands go through.
#pragma once

#include "core/hid_backend.h"
#include "hid/device_writer.h"

#include <QPointer>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>

namespace hid {

class DeviceReader;
class HidDeviceController;
struct RepeatTally;

// Status reports that the device's reader left out as repeats of the last one it handed over
// (see HidDeviceController::leaveOutRepeats): they came, only nobody was told.
struct LeftOutReports {
    std::uint64_t count = 0;
    std::optional<std::chrono::steady_clock::time_point> lastRead;
};

class HidDevice {
public:
    HidDevice(HidDeviceController& controller, Backend& backend, DeviceInfo info);
    ~HidDevice();
    HidDevice(const HidDevice&) = delete;
    HidDevice& operator=(const HidDevice&) = delete;

    const DeviceInfo& info() const { return info_; }
    const QString& path() const { return path_; }
    std::uint16_t vendorId() const { return info_.vendorId; }
    std::uint16_t productId() const { return info_.productId; }
    const QString& productString() const { return productString_; }
    const QString& serialNumber() const { return serialNumber_; }
    const Backend* backend() const { return backend_; }

    // Lengths include the report-ID byte; 0 when the device has no usable report of that kind
    // or the lengths cannot be learnt right now (a later call asks again).
    std::size_t outputReportLength();
    std::size_t inputReportLength();

    // Hands the report to the device's writer, opening the device for it first when needed.
    // Returns whether it was accepted for writing; `done` learns, on this thread, how it went.
    bool write(std::span<const std::uint8_t> report, WriteCallback done = {});

    bool isCheckedOut() const { return checkedOut_; }
    bool isPresent() const { return present_; }
    // Why the last attempt to open the device failed (code 0 when it did not fail).
    const OsError& openError() const { return openError_; }

    // Since the last take.
    LeftOutReports repeatsLeftOut() const;
    LeftOutReports takeRepeatsLeftOut();
    // The next report reaches the receivers even if it repeats the last one: for a receiver
    // that starts anew on a device whose reports another one saw so far.
    void askForNextReport();

private:
    friend class HidDeviceController;

    std::optional<ReportLengths> lengths();
    // Retires the writer: what is still queued is dropped, its handle closes on its own thread.
    void close();

    QPointer<HidDeviceController> controller_;  // devices may outlive it in references
    Backend* backend_;
    DeviceInfo info_;
    QString path_;
    QString productString_;
    QString serialNumber_;
    std::optional<ReportLengths> lengths_;
    std::shared_ptr<DeviceWriter> writer_;
    std::shared_ptr<DeviceReader> reader_;
    std::shared_ptr<RepeatTally> repeats_;
    OsError openError_;
    bool checkedOut_ = false;
    bool present_ = true;
};

}  // namespace hid
