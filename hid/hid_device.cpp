#include "hid_device.h"

#include "device_reader.h"

namespace hid {

HidDevice::HidDevice(Backend& backend, DeviceInfo info) : backend_(&backend), info_(std::move(info)) {}

HidDevice::~HidDevice() = default;

const ReportLengths& HidDevice::lengths()
{
    if (!lengths_)
        lengths_ = backend_->reportLengths(info_.path);
    return *lengths_;
}

std::size_t HidDevice::outputReportLength()
{
    return lengths().output;
}

std::size_t HidDevice::inputReportLength()
{
    return lengths().input;
}

bool HidDevice::write(std::span<const std::uint8_t> report)
{
    if (!writeHandle_ && present_) {
        auto opened = backend_->open(info_.path);
        openError_ = opened.error;
        writeHandle_ = std::move(opened.handle);
    }
    return writeHandle_ && writeHandle_->write(report);
}

void HidDevice::close()
{
    writeHandle_.reset();
}

}  // namespace hid
