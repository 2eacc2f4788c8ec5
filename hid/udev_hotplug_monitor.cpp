/*
 * Turns udev events of the hidraw subsystem into changed(). The event loop watches the monitor's
 * socket; when it becomes readable, drain() takes what is waiting and emits at most once, so a
 * burst of three events gives one signal.
 */
#include "hid/hotplug_monitor.h"

#include <QSocketNotifier>

#include <libudev.h>

#include <cerrno>
#include <unistd.h>

namespace hid {
namespace {

// udevd announces devices after its rules ran (permissions set); without udevd only the
// kernel's own events exist.
const char* eventSource()
{
    return ::access("/run/udev/control", F_OK) == 0 ? "udev" : "kernel";
}

class UdevHotplugMonitor final : public HotplugMonitor {
public:
    UdevHotplugMonitor(udev* context, udev_monitor* monitor)
        : context_(context), monitor_(monitor),
          notifier_(udev_monitor_get_fd(monitor), QSocketNotifier::Read)
    {
        connect(&notifier_, &QSocketNotifier::activated, this, &UdevHotplugMonitor::drain);
    }

    ~UdevHotplugMonitor() override
    {
        // The notifier is a member and outlives this body, so it must stop watching the socket
        // before the monitor is released.
        notifier_.setEnabled(false);
        udev_monitor_unref(monitor_);
        udev_unref(context_);
    }

private:
    void drain()
    {
        const bool scan = drainCallsForScan([this] {
            // With errno cleared, a null device and errno 0 mean that nothing is left. Another
            // code, such as ENOBUFS, goes back negative and still leads to a scan.
            errno = 0;
            if (udev_device* device = udev_monitor_receive_device(monitor_)) {
                udev_device_unref(device);
                return 1;
            }
            return errno == EAGAIN || errno == EWOULDBLOCK || errno == 0 ? 0 : -errno;
        });
        if (scan)
            emit changed();
    }

    udev* context_;
    udev_monitor* monitor_;
    QSocketNotifier notifier_;
};

}  // namespace

std::unique_ptr<HotplugMonitor> HotplugMonitor::create()
{
    udev* context = udev_new();
    if (!context)
        return nullptr;
    udev_monitor* monitor = udev_monitor_new_from_netlink(context, eventSource());
    // The filter goes in before receiving starts, so that events of other subsystems are not
    // queued.
    if (!monitor || udev_monitor_filter_add_match_subsystem_devtype(monitor, "hidraw", nullptr) < 0
        || udev_monitor_enable_receiving(monitor) < 0) {
        if (monitor)
            udev_monitor_unref(monitor);
        udev_unref(context);
        return nullptr;
    }
    return std::make_unique<UdevHotplugMonitor>(context, monitor);
}

}  // namespace hid
