// Systems without poll descriptors on HID handles (Windows): there is no poller, and the
// controller gives every reader a thread of its own.
#include "hid/device_poller.h"

namespace hid {

std::shared_ptr<DevicePoller> DevicePoller::start(ReadySink)
{
    return nullptr;
}

DevicePoller::~DevicePoller() = default;

void DevicePoller::add(std::shared_ptr<DeviceReader>) {}

void DevicePoller::wake() {}

void DevicePoller::stop() {}

}  // namespace hid
