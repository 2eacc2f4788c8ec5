// Linux: a hidraw node's kernel device lives at /sys/class/hidraw/<node>/device. Its canonical
// path ends in the HID device's name (0003:0838:0538.0004), whose sequence number grows with
// every device the kernel creates; the USB device above it is named after its port.
#include "core/device_location.h"

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

namespace hid::platform {
namespace {

namespace fs = std::filesystem;

fs::path sysfsDevice(const std::string& path)
{
    return fs::path("/sys/class/hidraw") / fs::path(path).filename() / "device";
}

std::string firstLine(const fs::path& file)
{
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    return line;
}

}  // namespace

Location locate(const std::string& path)
{
    std::error_code error;
    const fs::path device = fs::canonical(sysfsDevice(path), error);
    if (error)
        return {};
    Location location;
    location.instance = device.string();
    // The nearest USB device above: it has a bus and a device number. Interfaces (1-1.2:1.0)
    // and the HID device itself have neither.
    for (fs::path dir = device.parent_path(); dir.has_relative_path(); dir = dir.parent_path()) {
        if (fs::exists(dir / "busnum", error) && fs::exists(dir / "devnum", error)) {
            const std::string name = dir.filename().string();
            if (name.rfind("usb", 0) != 0)  // a root hub is no port
                location.port = name;
            // A re-plug into the same port gets a new device number.
            location.instance += '#' + firstLine(dir / "devnum");
            break;
        }
    }
    return location;
}

std::optional<ReportLengths> reportLengths(const std::string& path)
{
    std::ifstream in(sysfsDevice(path) / "report_descriptor", std::ios::binary);
    if (!in)
        return std::nullopt;
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad() || bytes.empty())
        return std::nullopt;
    return parseReportLengths(bytes);
}

bool present(const std::string& path)
{
    std::error_code error;
    // exists() reports a missing file as no error; only a failure to look leaves it open.
    return fs::exists(path, error) || (error && error.value() != ENOENT);
}

int openFailure(const std::string& path)
{
    return ::access(path.c_str(), R_OK | W_OK) != 0 ? errno : EIO;
}

}  // namespace hid::platform
