// Systems without sysfs: hidapi's own answers are all there is.
#include "device_location.h"

namespace hid::platform {

Location locate(const std::string&)
{
    return {};
}

std::optional<std::vector<std::uint8_t>> reportDescriptor(const std::string&)
{
    return std::nullopt;
}

}  // namespace hid::platform
