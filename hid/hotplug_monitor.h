// Tells when HID devices come or go. On Linux a libudev monitor read through the event loop, on
// Windows device-interface notifications to a message-only window; elsewhere (or when no monitor
// can be made) there is none and the controller polls.
#pragma once

#include <QObject>

#include <functional>
#include <memory>

namespace hid {

class HotplugMonitor : public QObject {
    Q_OBJECT
public:
    // Null when this system offers no hot-plug notifications.
    static std::unique_ptr<HotplugMonitor> create();
    ~HotplugMonitor() override = default;

    // False when some changes may go unannounced, so that the controller scans now and then too.
    virtual bool complete() const { return true; }

signals:
    void changed();

protected:
    HotplugMonitor() = default;
};

// Empties a notification socket. `receiveOne` returns 1 for an event taken, 0 when none is left,
// and an error code below 0 when receiving failed. A failure may mean lost events (a full
// socket buffer after a burst), so it calls for a scan just as an event does.
bool drainCallsForScan(const std::function<int()>& receiveOne);

}  // namespace hid
