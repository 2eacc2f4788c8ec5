// The seam between our code and a source of HID devices: the hidapi backend for real devices,
// the virtual backend for simulated boards and tests. Plain C++: the command-line tool and the
// Python module stand on it without Qt.
#pragma once

#include "core/report_descriptor.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace hid {

// Texts are UTF-8.
struct DeviceInfo {
    std::string path;  // the device node (/dev/hidraw3); reused when a device comes back
    // Something that differs on every plug of a device, even under the same path (on Linux the
    // kernel's device path, whose HID sequence number grows with every new device). Empty when
    // the backend cannot tell.
    std::string instance;
    std::uint16_t vendorId = 0;
    std::uint16_t productId = 0;
    std::string productString;
    std::string serialNumber;
    std::string port;  // the USB port as the kernel names it (1-1.2); empty when not on USB
    std::uint16_t release = 0;  // the USB device release (bcdDevice, 0x0102 for 1.02); 0 when unknown

    bool operator==(const DeviceInfo&) const = default;
};

// An operating-system error: its code and the system's text for it.
struct OsError {
    int code = 0;
    std::string message;
};

OsError osError(int code);

struct ReadResult {
    enum class Status {
        Report,
        Timeout,
        Error,
        Gone,         // the device has been unplugged
        Interrupted,  // a signal arrived while waiting
    };
    Status status = Status::Timeout;
    std::size_t size = 0;  // bytes of the report, report-ID byte included
    OsError error;
};

// One open handle. Never shared between threads: whoever opened it (a reader, a writer, a
// one-shot tool) reads or writes it and closes it on its own thread.
class DeviceHandle {
public:
    virtual ~DeviceHandle() = default;
    virtual ReadResult read(std::span<std::uint8_t> buffer, int timeoutMs) = 0;
    // Returns true when every byte was written.
    virtual bool write(std::span<const std::uint8_t> report) = 0;
    // A descriptor that poll(2) reports readable (or hung up) whenever read(buffer, 0) would not
    // time out, so that one thread can wait on many handles; -1 when the handle can only be
    // read by blocking in read().
    virtual int pollDescriptor() const { return -1; }
};

struct OpenResult {
    std::unique_ptr<DeviceHandle> handle;  // null when the device could not be opened
    OsError error;
};

class Backend {
public:
    Backend() = default;
    virtual ~Backend() = default;
    Backend(const Backend&) = delete;
    Backend& operator=(const Backend&) = delete;

    virtual std::vector<DeviceInfo> enumerate() = 0;
    // Opens for reading and writing.
    virtual OpenResult open(const std::string& path) = 0;
    // Opens for reading only, with a poll descriptor where the backend can offer one.
    virtual OpenResult openForPolling(const std::string& path) { return open(path); }
    // Empty when the lengths could not be learnt this time (a later call may succeed).
    virtual std::optional<ReportLengths> reportLengths(const std::string& path) = 0;

    // A backend that learns of plugs and unplugs by itself (the virtual one) calls the listener,
    // on whatever thread the change happened; real devices are watched by a hot-plug monitor.
    void setChangeListener(std::function<void()> listener);

protected:
    void notifyChanged();

private:
    std::mutex listenerMutex_;
    std::function<void()> listener_;
};

}  // namespace hid
