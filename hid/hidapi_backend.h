// Real devices through hidapi (hidraw on Linux).
#pragma once

#include "hid_backend.h"

namespace hid {

class HidapiBackend final : public Backend {
    Q_OBJECT
public:
    explicit HidapiBackend(QObject* parent = nullptr);
    ~HidapiBackend() override;

    std::vector<DeviceInfo> enumerate() override;
    OpenResult open(const QString& path) override;
    ReportLengths reportLengths(const QString& path) override;
};

}  // namespace hid
