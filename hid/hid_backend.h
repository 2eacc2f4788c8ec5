// The seam between the device controller and a source of HID devices: the hidapi backend for
// real devices, the virtual backend for simulated boards and tests.
#pragma once

#include "report_descriptor.h"

#include <QObject>
#include <QString>

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace hid {

struct DeviceInfo {
    QString path;  // unique per device node; the identity the controller tracks
    std::uint16_t vendorId = 0;
    std::uint16_t productId = 0;
    QString productString;
    QString serialNumber;

    bool operator==(const DeviceInfo&) const = default;
};

// An operating-system error: its code and the system's text for it.
struct OsError {
    int code = 0;
    QString message;
};

struct ReadResult {
    enum class Status { Report, Timeout, Error, Gone };
    Status status = Status::Timeout;
    std::size_t size = 0;  // bytes of the report, report-ID byte included
    OsError error;
};

// One open handle. Not shared between threads: the reader owns its handle, the UI thread the one
// it writes through.
class DeviceHandle {
public:
    virtual ~DeviceHandle() = default;
    virtual ReadResult read(std::span<std::uint8_t> buffer, int timeoutMs) = 0;
    // Returns true when every byte was written.
    virtual bool write(std::span<const std::uint8_t> report) = 0;
};

struct OpenResult {
    std::unique_ptr<DeviceHandle> handle;  // null when the device could not be opened
    OsError error;
};

class Backend : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~Backend() override = default;

    virtual std::vector<DeviceInfo> enumerate() = 0;
    // Opens for reading and writing.
    virtual OpenResult open(const QString& path) = 0;
    virtual ReportLengths reportLengths(const QString& path) = 0;

signals:
    // A backend that learns of plugs and unplugs by itself (the virtual one) says so here; real
    // devices are watched by the controller's hot-plug monitor instead.
    void devicesChanged();
};

}  // namespace hid
