// What the operating system knows about a HID device node beyond what hidapi tells: where it
// hangs and which plug of it this is, and its report descriptor.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace hid::platform {

struct Location {
    std::string instance;  // differs on every plug, even under the same node
    std::string port;      // the USB port (1-1.2); empty when the device is not on USB
};

Location locate(const std::string& path);

// Empty when the system cannot give it.
std::optional<std::vector<std::uint8_t>> reportDescriptor(const std::string& path);

}  // namespace hid::platform
