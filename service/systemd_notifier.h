// What systemd is told about the service: ready once the boards are checked out and the
// listeners are up, alive from the main loop as often as the unit's WatchdogSec= asks (so that a
// hung loop gets the service restarted), and stopping. Without systemd nothing is sent.
#pragma once

#include <QObject>
#include <QTimer>

namespace service {

class SystemdNotifier : public QObject {
    Q_OBJECT
public:
    explicit SystemdNotifier(QObject* parent = nullptr);

    void ready();
    void stopping();
    // Whether systemd expects the pings.
    bool watchdog() const { return ping_.isActive(); }

private:
    QTimer ping_;
};

}  // namespace service
