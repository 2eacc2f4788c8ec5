// Systems without a hot-plug source we read: the controller falls back to periodic scans.
#include "hid/hotplug_monitor.h"

namespace hid {

std::unique_ptr<HotplugMonitor> HotplugMonitor::create()
{
    return nullptr;
}

}  // namespace hid
