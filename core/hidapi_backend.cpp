#include "hidapi_backend.h"

#include "device_location.h"
#include "text.h"

#include <hidapi/hidapi.h>

#include <cerrno>
#include <filesystem>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace hid {
namespace {

bool nodeExists([[maybe_unused]] const std::string& path)
{
#ifdef _WIN32
    return true;  // not a file system path; hidapi's own error text tells
#else
    std::error_code error;
    return std::filesystem::exists(path, error) || error.value() != ENOENT;
#endif
}

// hidapi answers -1 both for a failed read and for a node that vanished under it; only the
// latter ends a reader quietly.
bool deviceGone(const std::string& path, int savedErrno, hid_device* device)
{
    if (savedErrno == ENODEV || !nodeExists(path))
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
        return {ReadResult::Status::Error, 0, osError(savedErrno != 0 ? savedErrno : EIO)};
    }

    bool write(std::span<const std::uint8_t> report) override
    {
        const int n = hid_write(device_, report.data(), report.size());
        return n >= 0 && static_cast<std::size_t>(n) == report.size();
    }

private:
    hid_device* device_;
    std::string path_;
};

// hidapi does not keep errno on a failed open; ask the node itself why it cannot be opened.
int openFailure(const std::string& path)
{
#ifdef _WIN32
    return _access(path.c_str(), 6) != 0 ? errno : EIO;
#else
    return ::access(path.c_str(), R_OK | W_OK) != 0 ? errno : EIO;
#endif
}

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
                         std::move(location.port)});
    }
    hid_free_enumeration(list);
    return found;
}

OpenResult HidapiBackend::open(const std::string& path)
{
    hid_device* device = hid_open_path(path.c_str());
    if (!device)
        return {nullptr, osError(openFailure(path))};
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
    const auto descriptor = platform::reportDescriptor(path);
    if (!descriptor)
        return std::nullopt;
    return parseReportLengths(*descriptor);
#endif
}

}  // namespace hid
