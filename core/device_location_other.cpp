// Systems without sysfs: hidapi's own answers are all there is, and a device path is a file.
#include "core/device_location.h"

#include <unistd.h>

#include <cerrno>
#include <filesystem>

namespace hid::platform {

Location locate(const std::string&)
{
    return {};
}

std::optional<ReportLengths> reportLengths(const std::string&)
{
    return std::nullopt;
}

bool present(const std::string& path)
{
    std::error_code error;
    // exists() reports a missing file as no error; only a failure to look leaves it open.
    return std::filesystem::exists(path, error) || (error && error.value() != ENOENT);
}

int openFailure(const std::string& path)
{
    return ::access(path.c_str(), R_OK | W_OK) != 0 ? errno : EIO;
}

}  // namespace hid::platform
