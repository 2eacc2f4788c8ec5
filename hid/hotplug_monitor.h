// Tells when hidraw device nodes come or go. On Linux a libudev monitor read through the event
// loop; elsewhere (or when no monitor can be made) there is none and the controller polls.
#pragma once

#include <QObject>

#include <memory>

namespace hid {

class HotplugMonitor : public QObject {
    Q_OBJECT
public:
    // Null when this system offers no hot-plug notifications.
    static std::unique_ptr<HotplugMonitor> create();
    ~HotplugMonitor() override = default;

signals:
    void changed();

protected:
    HotplugMonitor() = default;
};

}  // namespace hid
