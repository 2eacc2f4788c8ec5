#include "hid/hid_device.h"

#include "hid/hid_device_controller.h"

namespace hid {

HidDevice::HidDevice(HidDeviceController& controller, Backend& backend, DeviceInfo info)
    : controller_(&controller), backend_(&backend), info_(std::move(info)),
      path_(QString::fromStdString(info_.path)), productString_(QString::fromStdString(info_.productString)),
      serialNumber_(QString::fromStdString(info_.serialNumber))
{
}

HidDevice::~HidDevice()
{
    close();
}

std::optional<ReportLengths> HidDevice::lengths()
{
    if (!lengths_)
        lengths_ = backend_->reportLengths(info_.path);  // a failure is not kept
    return lengths_;
}

std::size_t HidDevice::outputReportLength()
{
    const auto known = lengths();
    return known ? known->output : 0;
}

std::size_t HidDevice::inputReportLength()
{
    const auto known = lengths();
    return known ? known->input : 0;
}

bool HidDevice::write(std::span<const std::uint8_t> report, WriteCallback done)
{
    // A device that has gone must not reach whatever comes next under its path.
    if (!present_ || !controller_)
        return false;
    if (!writer_) {
        auto opened = backend_->open(info_.path);
        openError_ = opened.error;
        if (!opened.handle)
            return false;
        writer_ = controller_->startWriter(std::move(opened.handle));
    }
    return writer_->enqueue({report.begin(), report.end()}, std::move(done));
}

void HidDevice::close()
{
    if (writer_) {
        writer_->retire();
        writer_.reset();
    }
}

}  // namespace hid
