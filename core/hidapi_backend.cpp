#include "core/hidapi_backend.h"

#include "core/device_location.h"
#include "core/text.h"

#include <hidapi/hidapi.h>

#include <cerrno>
#include <string>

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
