#include "hid/hotplug_monitor.h"

namespace hid {

bool drainCallsForScan(const std::function<int()>& receiveOne)
{
    bool scan = false;
    for (;;) {
        const int got = receiveOne();
        if (got == 0)
            return scan;
        scan = true;
        if (got < 0)
            return scan;  // the socket says no more for now; whatever it lost, a scan finds
    }
}

}  // namespace hid
