// One HID device as the controller knows it: identity, cached product string and report
// lengths, and a synchronous write path used from the UI thread.
#pragma once

#include "hid_backend.h"

#include <memory>
#include <optional>

namespace hid {

class DeviceReader;

class HidDevice {
public:
    HidDevice(Backend& backend, DeviceInfo info);
    ~HidDevice();
    HidDevice(const HidDevice&) = delete;
    HidDevice& operator=(const HidDevice&) = delete;

    const DeviceInfo& info() const { return info_; }
    const QString& path() const { return info_.path; }
    std::uint16_t vendorId() const { return info_.vendorId; }
    std::uint16_t productId() const { return info_.productId; }
    const QString& productString() const { return info_.productString; }
    const QString& serialNumber() const { return info_.serialNumber; }
    const Backend* backend() const { return backend_; }

    // Lengths include the report-ID byte; 0 when the device has no report of that kind.
    std::size_t outputReportLength();
    std::size_t inputReportLength();

    // Opens the device for writing first when it is not open yet.
    bool write(std::span<const std::uint8_t> report);

    bool isCheckedOut() const { return checkedOut_; }
    bool isPresent() const { return present_; }
    // Why the last attempt to open the device failed (code 0 when it did not fail).
    const OsError& openError() const { return openError_; }

private:
    friend class HidDeviceController;

    const ReportLengths& lengths();
    void close();

    Backend* backend_;
    DeviceInfo info_;
    std::optional<ReportLengths> lengths_;
    std::unique_ptr<DeviceHandle> writeHandle_;
    std::shared_ptr<DeviceReader> reader_;
    OsError openError_;
    bool checkedOut_ = false;
    bool present_ = true;
};

}  // namespace hid
