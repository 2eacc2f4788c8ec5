/*
 * Passes one device's commands to its writer and reports the repeats its reader left out. The
 * first write opens the device and creates the writer, which serves later writes until close()
 * lets it go. While the reader leaves out repeats, it is told before a command is queued and again
 * when that command has ended. The tally of repeats is shared with the reader through atomics.
 */
#include "hid/hid_device.h"

#include "hid/hid_device_controller.h"
#include "hid/device_reader.h"

namespace hid {

HidDevice::HidDevice(HidDeviceController& controller, Backend& backend, DeviceInfo info)
    : controller_(&controller), backend_(&backend), info_(std::move(info)),
      path_(QString::fromStdString(info_.path)), productString_(QString::fromStdString(info_.productString)),
      serialNumber_(QString::fromStdString(info_.serialNumber)), repeats_(std::make_shared<RepeatTally>())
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
    if (!reader_ || !reader_->leavesOutRepeats())
        return writer_->enqueue({report.begin(), report.end()}, std::move(done));
    // The reader hands over every report until the write has ended and one more after it, so
    // that the board's answer to the command is never left out as a repeat.
    reader_->writeComing();
    // Holds the reader weakly, since it may be given back while the command is still queued;
    // `done` is called either way.
    auto ended = [reader = std::weak_ptr<DeviceReader>(reader_), done = std::move(done)](WriteResult result) {
        if (const auto alive = reader.lock())
            alive->writeEnded();
        if (done)
            done(result);
    };
    const bool accepted = writer_->enqueue({report.begin(), report.end()}, std::move(ended));
    // A refused command's callback never runs, so the writeComing() above is matched here.
    if (!accepted)
        reader_->writeEnded();
    return accepted;
}

namespace {

LeftOutReports leftOut(std::uint64_t count, std::chrono::steady_clock::rep lastRead)
{
    LeftOutReports tally{count, std::nullopt};
    // Zero means no time is recorded: right after a take the tally is count 0 with no time, not
    // the clock's epoch.
    if (lastRead != 0)
        tally.lastRead = std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(lastRead));
    return tally;
}

}  // namespace

LeftOutReports HidDevice::repeatsLeftOut() const
{
    return leftOut(repeats_->count.load(std::memory_order_relaxed), repeats_->lastRead.load(std::memory_order_relaxed));
}

LeftOutReports HidDevice::takeRepeatsLeftOut()
{
    // Exchanging, rather than loading and then storing 0, keeps a repeat counted meanwhile: it
    // falls into this take or the next.
    return leftOut(repeats_->count.exchange(0, std::memory_order_relaxed),
                   repeats_->lastRead.exchange(0, std::memory_order_relaxed));
}

void HidDevice::askForNextReport()
{
    if (reader_)
        reader_->askForNextReport();
}

void HidDevice::close()
{
    if (writer_) {
        // Retiring comes first: the worker holds its own reference to the writer, so reset() alone
        // would leave it waiting with the handle open.
        writer_->retire();
        writer_.reset();
    }
}

}  // namespace hid
