#include "core/hidapi_backend.h"

#include "core/device_location.h"
#include "core/text.h"

#include <hidapi/hidapi.h>

#include <cerrno>
#include <string>

#ifdef __linux__
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#endif

namespace hid {
namespace {

// hidapi answers -1 both for a failed read and for a node that vanished under it; only the
// latter ends a reader quietly.
bool deviceGone(const std::string& path, int savedErrno, hid_device* device)
{
    if (savedErrno == ENODEV || !platform::present(path))
        return true;
    const std::string text = text::toUtf8(hid_error(device));
    return text.find("disconnected") != std::string::npos || text.find("Disconnected") != std::string::npos;
}

class HidapiHandle final : public DeviceHandle {
public:
    HidapiHandle(hid_device* device, std::string path) : device_(device), path_(std::move(path)) {}
    ~HidapiHandle() override { hid_close(device_); }
    HidapiHandle(const HidapiHandle&) = delete;
    HidapiHandle& operator=(const HidapiHandle&) = delete;

    ReadResult read(std::span<std::uint8_t> buffer, int timeoutMs) override
    {
        errno = 0;
        const int n = hid_read_timeout(device_, buffer.data(), buffer.size(), timeoutMs);
        const int savedErrno = errno;
        if (n > 0)
            return {ReadResult::Status::Report, static_cast<std::size_t>(n), {}};
        if (n == 0)
            return {};
        if (savedErrno == EINTR)
            return {ReadResult::Status::Interrupted, 0, {}};
        if (deviceGone(path_, savedErrno, device_))
            return {ReadResult::Status::Gone, 0, {}};
        if (savedErrno != 0)
            return {ReadResult::Status::Error, 0, osError(savedErrno)};
        // Where hidapi reports through its own text only (Windows), that text is the reason.
        const std::string reason = text::toUtf8(hid_error(device_));
        return {ReadResult::Status::Error, 0, reason.empty() ? osError(EIO) : OsError{EIO, reason}};
    }

    bool write(std::span<const std::uint8_t> report) override
    {
        // A report goes out whole or not at all, through hidraw and Windows' HID class driver
        // alike. The count that comes back is the system's own: Windows leaves the report-ID
        // byte out of it, so it cannot be held against the report's length.
        return hid_write(device_, report.data(), report.size()) > 0;
    }

private:
    hid_device* device_;
    std::string path_;
};

#ifdef __linux__
// What hidapi's hidraw reader does, without its handle: hidraw hands out one whole report per
// read, report-ID byte first.
class HidrawReadHandle final : public DeviceHandle {
public:
    HidrawReadHandle(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
    ~HidrawReadHandle() override { ::close(fd_); }
    HidrawReadHandle(const HidrawReadHandle&) = delete;
    HidrawReadHandle& operator=(const HidrawReadHandle&) = delete;

    ReadResult read(std::span<std::uint8_t> buffer, int timeoutMs) override
    {
        if (timeoutMs != 0) {
            pollfd watched{fd_, POLLIN, 0};
            const int ready = ::poll(&watched, 1, timeoutMs);
            if (ready < 0)
                return errno == EINTR ? ReadResult{ReadResult::Status::Interrupted, 0, {}} : failure(errno);
            if (ready == 0)
                return {};
            if ((watched.revents & POLLIN) == 0)  // hung up with nothing left to read
                return {ReadResult::Status::Gone, 0, {}};
        }
        const ssize_t n = ::read(fd_, buffer.data(), buffer.size());
        if (n > 0)
            return {ReadResult::Status::Report, static_cast<std::size_t>(n), {}};
        if (n == 0 || errno == EAGAIN)
            return {};
        if (errno == EINTR)
            return {ReadResult::Status::Interrupted, 0, {}};
        return failure(errno);
    }

    bool write(std::span<const std::uint8_t>) override { return false; }  // opened for reading only

    int pollDescriptor() const override { return fd_; }

private:
    ReadResult failure(int code) const
    {
        // hidraw answers EIO once its device has gone; ENODEV where the node vanished first.
        if (code == ENODEV || !platform::present(path_))
            return {ReadResult::Status::Gone, 0, {}};
        return {ReadResult::Status::Error, 0, osError(code)};
    }

    int fd_;
    std::string path_;
};
#endif

}  // namespace

HidapiBackend::HidapiBackend()
{
    hid_init();
}

HidapiBackend::~HidapiBackend()
{
    hid_exit();
}

std::vector<DeviceInfo> HidapiBackend::enumerate()
{
    std::vector<DeviceInfo> found;
    hid_device_info* list = hid_enumerate(0, 0);
    for (const hid_device_info* it = list; it; it = it->next) {
        const std::string path = it->path ? it->path : "";
        auto location = platform::locate(path);
        // hidraw lists a node once per top-level usage; the controller keeps the first of each path.
        found.push_back({path, std::move(location.instance), it->vendor_id, it->product_id,
                         text::toUtf8(it->product_string), text::toUtf8(it->serial_number),
                         std::move(location.port), it->release_number});
    }
    hid_free_enumeration(list);
    return found;
}

OpenResult HidapiBackend::open(const std::string& path)
{
    hid_device* device = hid_open_path(path.c_str());
    if (!device)  // hidapi keeps no errno of a failed open: the system says why
        return {nullptr, osError(platform::openFailure(path))};
    return {std::make_unique<HidapiHandle>(device, path), {}};
}

OpenResult HidapiBackend::openForPolling(const std::string& path)
{
#ifdef __linux__
    // hidapi built on another transport names devices otherwise; those keep hidapi's handle.
    if (path.rfind("/dev/hidraw", 0) == 0) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            return {nullptr, osError(errno)};
        return {std::make_unique<HidrawReadHandle>(fd, path), {}};
    }
#endif
    return open(path);
}

std::optional<ReportLengths> HidapiBackend::reportLengths(const std::string& path)
{
#if HID_API_VERSION >= HID_API_MAKE_VERSION(0, 14, 0)
    hid_device* device = hid_open_path(path.c_str());
    if (!device)
        return std::nullopt;
    unsigned char descriptor[HID_API_MAX_REPORT_DESCRIPTOR_SIZE];
    const int n = hid_get_report_descriptor(device, descriptor, sizeof descriptor);
    hid_close(device);
    if (n <= 0)
        return std::nullopt;
    return parseReportLengths({descriptor, static_cast<std::size_t>(n)});
#else
    return platform::reportLengths(path);
#endif
}

}  // namespace hid
