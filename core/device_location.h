// What the operating system knows about a HID device beyond what hidapi tells: where it hangs
// and which plug of it this is, its report lengths, whether it is still there, and why it cannot
// be opened. One implementation per system (device_location_<system>.cpp); the hidapi backend
// asks only through here.
#pragma once

#include "core/report_descriptor.h"

#include <optional>
#include <string>

namespace hid::platform {

struct Location {
    std::string instance;  // differs on every plug, even under the same node; empty when unknown
    std::string port;      // the USB port; empty when the device is not on USB or the system won't say
};

Location locate(const std::string& path);

// The lengths the system reports for the device's reports. Empty when it cannot give them.
std::optional<ReportLengths> reportLengths(const std::string& path);

// False only when the system says that the device is gone.
bool present(const std::string& path);

// Why the device cannot be opened for reading and writing, as an errno value (EIO when the
// system gives no reason).
int openFailure(const std::string& path);

}  // namespace hid::platform
