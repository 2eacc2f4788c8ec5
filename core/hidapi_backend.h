// Real devices through hidapi (hidraw on Linux, the HID class driver on Windows).
#pragma once

#include "core/hid_backend.h"

namespace hid {

class HidapiBackend final : public Backend {
public:
    HidapiBackend();
    ~HidapiBackend() override;

    std::vector<DeviceInfo> enumerate() override;
    OpenResult open(const std::string& path) override;
    // On Linux, the hidraw node itself, read-only and non-blocking: every open file of a node
    // gets every input report, so this reader misses nothing that hidapi's handles see.
    OpenResult openForPolling(const std::string& path) override;
    std::optional<ReportLengths> reportLengths(const std::string& path) override;
};

}  // namespace hid
