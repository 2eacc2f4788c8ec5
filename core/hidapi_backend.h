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
    std::optional<ReportLengths> reportLengths(const std::string& path) override;
};

}  // namespace hid
