#include "hid/hid_device_controller.h"

#include "core/board_identity.h"
#include "hid/hotplug_monitor.h"
#ifdef __linux__
#include "hid/device_poller.h"
#endif
#include "hid/thread_inbox.h"

#include <QMetaMethod>

#include <algorithm>
#include <deque>
#include <mutex>

namespace hid {
namespace {

// A burst of hot-plug events (one board brings several nodes) becomes one scan.
constexpr int kCoalesceMs = 50;
constexpr int kPeriodicRescanMs = 1500;

}  // namespace

// What the threads tell the UI thread: one entry per wake-up. Threads may outlive the
// controller; once it has gone, the inbox takes nothing more.
struct Handover {
    enum class Kind { ReaderReady, ReaderFinished, ReaderGone, WriterResults, ReadersReady };
    Kind kind = Kind::ReaderReady;
    std::shared_ptr<DeviceReader> reader;
    std::shared_ptr<DeviceWriter> writer;
    std::vector<std::shared_ptr<DeviceReader>> readers;  // ReadersReady: a poller's batch
};
class Mailbox : public ThreadInbox<Handover> {
public:
    using ThreadInbox::ThreadInbox;
};

// ---- HidDeviceRef -------------------------------------------------------------------------

HidDeviceRef::HidDeviceRef(HidDeviceController* controller, std::shared_ptr<HidDevice> device)
    : controller_(controller), device_(std::move(device))
{
}

HidDeviceRef::~HidDeviceRef()
{
    reset();
}

HidDeviceRef::HidDeviceRef(HidDeviceRef&& other) noexcept
    : controller_(std::move(other.controller_)), device_(std::move(other.device_))
{
    other.controller_.clear();
}

HidDeviceRef& HidDeviceRef::operator=(HidDeviceRef&& other) noexcept
{
    if (this != &other) {
        reset();
        controller_ = std::move(other.controller_);
        device_ = std::move(other.device_);
        other.controller_.clear();
    }
    return *this;
}

void HidDeviceRef::reset()
{
    if (device_ && controller_)
        controller_->giveBack(device_);
    device_.reset();
    controller_.clear();
}

// ---- HidDeviceController ------------------------------------------------------------------

HidDeviceController::HidDeviceController(QObject* parent)
    : QObject(parent), mailbox_(std::make_shared<Mailbox>(this))
{
    qRegisterMetaType<hid::OsError>();
    coalesce_.setSingleShot(true);
    coalesce_.setInterval(kCoalesceMs);
    connect(&coalesce_, &QTimer::timeout, this, &HidDeviceController::scan);
    periodicRescan_.setInterval(kPeriodicRescanMs);
    connect(&periodicRescan_, &QTimer::timeout, this, &HidDeviceController::scan);
    // The first scan runs from the event loop, once whoever built us has connected its handlers.
    QMetaObject::invokeMethod(this, &HidDeviceController::scan, Qt::QueuedConnection);
}

HidDeviceController::~HidDeviceController()
{
    mailbox_->close();
    for (const auto& backend : backends_)
        backend->setChangeListener({});
    for (const auto& device : devices_) {
        if (device->reader_)
            device->reader_->requestStop();
        device->reader_.reset();
        device->close();
    }
#ifdef __linux__
    if (poller_)
        poller_->stop();
#endif
}

void HidDeviceController::addBackend(std::unique_ptr<Backend> backend)
{
    // Virtual backends change on whatever thread plugs their devices.
    backend->setChangeListener([this] {
        QMetaObject::invokeMethod(this, &HidDeviceController::scheduleScan, Qt::QueuedConnection);
    });
    backends_.push_back(std::move(backend));
}

void HidDeviceController::watchSystemHotplug()
{
    if (hotplug_ || periodicRescan_.isActive())
        return;
    hotplug_ = HotplugMonitor::create();
    if (hotplug_)
        connect(hotplug_.get(), &HotplugMonitor::changed, this, &HidDeviceController::scheduleScan);
    if (!hotplug_ || !hotplug_->complete())
        periodicRescan_.start();
}

void HidDeviceController::scheduleScan()
{
    if (!coalesce_.isActive())
        coalesce_.start();
}

std::vector<HidDeviceController::Present> HidDeviceController::presentDevices() const
{
    std::vector<Present> present;
    for (const auto& backend : backends_) {
        for (auto& info : board::uniqueByPath(backend->enumerate()))
            present.push_back({backend.get(), std::move(info)});
    }
    return present;
}

void HidDeviceController::scan()
{
    auto present = presentDevices();
    // Devices are told apart by everything their backend says of them, the instance included:
    // a device that came back under the same path between two scans is a new device.
    const auto byIdentity = [](const Present& a, const Present& b) {
        return std::tie(a.backend, a.info.path, a.info.instance) < std::tie(b.backend, b.info.path, b.info.instance);
    };
    auto sortedNow = present;
    auto sortedBefore = lastScan_;
    std::sort(sortedNow.begin(), sortedNow.end(), byIdentity);
    std::sort(sortedBefore.begin(), sortedBefore.end(), byIdentity);
    // A device whose reader found it gone is absent even if the set looks the same.
    const bool anyVanished = std::any_of(devices_.begin(), devices_.end(), [](const auto& d) { return !d->present_; });
    if (sortedNow == sortedBefore && !anyVanished)
        return;

    std::vector<std::shared_ptr<HidDevice>> next;
    std::vector<std::shared_ptr<HidDevice>> arrived;
    next.reserve(present.size());
    for (const auto& p : present) {
        const auto kept = std::find_if(devices_.begin(), devices_.end(), [&](const auto& device) {
            return device->present_ && device->backend() == p.backend && device->info() == p.info;
        });
        if (kept != devices_.end()) {
            next.push_back(*kept);
            devices_.erase(kept);
        } else {
            next.push_back(std::make_shared<HidDevice>(*this, *p.backend, p.info));
            arrived.push_back(next.back());
        }
    }
    // What is left has gone: checked-out ones live on in their references until given back.
    auto departed = std::move(devices_);
    for (const auto& gone : departed) {
        gone->present_ = false;
        gone->close();
    }
    devices_ = std::move(next);
    lastScan_ = std::move(present);
    // The departed are kept alive until every receiver has heard of them.
    for (const auto& gone : departed)
        emit deviceDeparted(gone.get());
    for (const auto& device : arrived)
        emit deviceArrived(device.get());
    emit deviceChange();
}

void HidDeviceController::enumerate(const EnumerateHandler& handler)
{
    const auto snapshot = devices_;  // a handler may cause a rescan; finish this pass on what we had
    for (std::size_t i = 0; i < snapshot.size(); ++i) {
        const auto& device = snapshot[i];
        const bool goOn = !handler || handler(*device, static_cast<int>(i));
        if (!device->checkedOut_)
            device->close();
        if (!goOn)
            break;
    }
}

HidDeviceRef HidDeviceController::checkOut(int index)
{
    if (index < 0 || index >= deviceCount())
        return {};
    return checkOut(*devices_[static_cast<std::size_t>(index)]);
}

HidDeviceRef HidDeviceController::checkOut(HidDevice& wanted)
{
    const auto found = std::find_if(devices_.begin(), devices_.end(), [&](const auto& d) { return d.get() == &wanted; });
    if (found == devices_.end())
        return {};
    const auto& device = *found;
    if (device->checkedOut_ || !device->present_)
        return {};
    device->checkedOut_ = true;
    auto opened = usePoller_ ? device->backend_->openForPolling(device->info().path)
                             : device->backend_->open(device->info().path);
    device->openError_ = opened.error;
    if (opened.handle)
        startReader(*device, std::move(opened.handle));
    return HidDeviceRef(this, device);
}

void HidDeviceController::giveBack(const std::shared_ptr<HidDevice>& device)
{
    if (!device->checkedOut_)
        return;
    device->checkedOut_ = false;
    if (device->reader_) {
        // No waiting here: the reader may sit in a read for a while. It ends on its own and
        // closes its handle.
        device->reader_->requestStop();
        device->reader_.reset();
    }
    device->close();
}

std::shared_ptr<DevicePoller> HidDeviceController::poller()
{
#ifdef __linux__
    if (!poller_) {
        const std::weak_ptr<Mailbox> mailbox = mailbox_;
        poller_ = DevicePoller::start([mailbox](DevicePoller::Batch batch) {
            if (const auto box = mailbox.lock())
                box->post({Handover::Kind::ReadersReady, nullptr, nullptr, std::move(batch)});
        });
    }
#endif
    return poller_;
}

void HidDeviceController::startReader(HidDevice& device, std::unique_ptr<DeviceHandle> handle)
{
    const bool polled = usePoller_ && handle->pollDescriptor() >= 0 && poller();
    auto reader = std::make_shared<DeviceReader>(&device, std::move(handle), timing_);
    const std::weak_ptr<DeviceReader> weak = reader;
    const std::weak_ptr<Mailbox> mailbox = mailbox_;
    DeviceReader::Sinks sinks{
        .ready = [mailbox, weak] {
            if (const auto box = mailbox.lock())
                box->post({Handover::Kind::ReaderReady, weak.lock(), nullptr, {}});
        },
        .finished = [mailbox, weak](bool gone) {
            const auto kind = gone ? Handover::Kind::ReaderGone : Handover::Kind::ReaderFinished;
            if (const auto box = mailbox.lock())
                box->post({kind, weak.lock(), nullptr, {}});
        },
    };
    if (polled && needsRepeats_)
        reader->leaveOutRepeats(device.repeats_);
    if (polled)
        reader->startPolled(std::move(sinks), poller_);
    else
        reader->start(std::move(sinks));
    device.reader_ = std::move(reader);
}

std::shared_ptr<DeviceWriter> HidDeviceController::startWriter(std::unique_ptr<DeviceHandle> handle)
{
    auto writer = std::make_shared<DeviceWriter>(std::move(handle), writeQueueCapacity_);
    std::erase_if(writers_, [](const auto& w) { return w.expired(); });
    writers_.push_back(writer);
    const std::weak_ptr<DeviceWriter> weak = writer;
    const std::weak_ptr<Mailbox> mailbox = mailbox_;
    writer->start([mailbox, weak] {
        if (const auto box = mailbox.lock())
            box->post({Handover::Kind::WriterResults, nullptr, weak.lock(), {}});
    });
    return writer;
}

std::size_t HidDeviceController::writesInFlight() const
{
    std::size_t count = 0;
    for (const auto& weak : writers_) {
        if (const auto writer = weak.lock())
            count += writer->backlog();
    }
    return count;
}

void HidDeviceController::drain()
{
    Handover next;
    if (!mailbox_->take(next))
        return;
    if (next.kind == Handover::Kind::ReadersReady) {
        for (const auto& reader : next.readers)
            deliver(reader);
        return;
    }
    if (!next.reader && !next.writer)
        return;  // a thread that ended before its post was taken
    switch (next.kind) {
    case Handover::Kind::ReadersReady: break;
    case Handover::Kind::ReaderReady: deliver(next.reader); break;
    case Handover::Kind::ReaderFinished: readerFinished(next.reader, false); break;
    case Handover::Kind::ReaderGone: readerFinished(next.reader, true); break;
    case Handover::Kind::WriterResults: next.writer->deliverResults(); break;
    }
}

void HidDeviceController::deliver(const std::shared_ptr<DeviceReader>& reader)
{
    DeviceReader::Entry entry;
    while (reader->takeNext(entry)) {
        bool repeatsWanted = true;
        // A device given back meanwhile, even by one of these handlers, gets nothing more.
        if (!reader->stopRequested()) {
            if (entry.failed)
                emit deviceDataError(reader->device(), entry.error);
            else if (!entry.report.empty())
                emit deviceData(reader->device(), entry.report[0],
                                QByteArrayView(entry.report.data() + 1, static_cast<qsizetype>(entry.report.size() - 1)));
            if (!entry.failed && reader->leavesOutRepeats() && needsRepeats_ && !reader->stopRequested())
                repeatsWanted = needsRepeats_(*reader->device());
        }
        reader->handled(std::move(entry), repeatsWanted);
        entry = {};
    }
}

void HidDeviceController::readerFinished(const std::shared_ptr<DeviceReader>& reader, bool gone)
{
    for (const auto& device : devices_) {
        if (device->reader_ != reader)
            continue;
        device->reader_.reset();  // a new check-out starts another
        if (gone) {
            // Whatever appears under its path next is another device: it gets none of this
            // one's commands, and the scan rebuilds even if that happened before it ran.
            device->present_ = false;
            device->close();
            scheduleScan();
        }
    }
}

}  // namespace hid
