#include "hid_device_controller.h"

#include "hotplug_monitor.h"

#include <QMetaMethod>

#include <algorithm>

namespace hid {
namespace {

// A burst of hot-plug events (one board brings several nodes) becomes one scan.
constexpr int kCoalesceMs = 50;
constexpr int kPeriodicRescanMs = 1500;

}  // namespace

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

HidDeviceController::HidDeviceController(QObject* parent) : QObject(parent)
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
    for (const auto& reader : readers_)
        reader->requestStop();
    for (const auto& reader : readers_)
        reader->join();
    inbox_.clear();
    for (const auto& device : devices_) {
        device->reader_.reset();
        device->close();
    }
}

void HidDeviceController::addBackend(std::unique_ptr<Backend> backend)
{
    connect(backend.get(), &Backend::devicesChanged, this, &HidDeviceController::scheduleScan);
    backends_.push_back(std::move(backend));
}

void HidDeviceController::watchSystemHotplug()
{
    if (hotplug_)
        return;
    hotplug_ = HotplugMonitor::create();
    if (hotplug_)
        connect(hotplug_.get(), &HotplugMonitor::changed, this, &HidDeviceController::scheduleScan);
    else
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
        // One entry per path: hidapi lists a hidraw node once per top-level usage.
        for (auto& info : backend->enumerate()) {
            const bool seen = std::any_of(present.begin(), present.end(), [&](const Present& p) {
                return p.backend == backend.get() && p.info.path == info.path;
            });
            if (!seen)
                present.push_back({backend.get(), std::move(info)});
        }
    }
    return present;
}

void HidDeviceController::scan()
{
    auto present = presentDevices();
    const auto byIdentity = [](const Present& a, const Present& b) {
        return std::tie(a.backend, a.info.path) < std::tie(b.backend, b.info.path);
    };
    auto sortedNow = present;
    auto sortedBefore = lastScan_;
    std::sort(sortedNow.begin(), sortedNow.end(), byIdentity);
    std::sort(sortedBefore.begin(), sortedBefore.end(), byIdentity);
    if (sortedNow == sortedBefore)
        return;

    std::vector<std::shared_ptr<HidDevice>> next;
    next.reserve(present.size());
    for (const auto& p : present) {
        const auto kept = std::find_if(devices_.begin(), devices_.end(), [&](const auto& device) {
            return device->backend() == p.backend && device->info() == p.info;
        });
        if (kept != devices_.end()) {
            next.push_back(*kept);
            devices_.erase(kept);
        } else {
            next.push_back(std::make_shared<HidDevice>(*p.backend, p.info));
        }
    }
    // What is left has gone: checked-out ones live on in their references until given back.
    for (const auto& gone : devices_) {
        gone->present_ = false;
        if (!gone->checkedOut_)
            gone->close();
    }
    devices_ = std::move(next);
    lastScan_ = std::move(present);
    emit deviceChange();
}

void HidDeviceController::enumerate()
{
    const auto snapshot = devices_;  // a handler may cause a rescan; finish this pass on what we had
    for (std::size_t i = 0; i < snapshot.size(); ++i) {
        const auto& device = snapshot[i];
        const bool goOn = !enumerateHandler_ || enumerateHandler_(*device, static_cast<int>(i));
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
    const auto& device = devices_[static_cast<std::size_t>(index)];
    if (device->checkedOut_)
        return {};
    device->checkedOut_ = true;
    auto opened = device->backend_->open(device->path());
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
        // No join here: the reader may sit in a read for a while. It ends on its own, closes its
        // handle and is reaped when it says it has finished.
        device->reader_->requestStop();
        device->reader_.reset();
    }
    device->close();
}

void HidDeviceController::startReader(HidDevice& device, std::unique_ptr<DeviceHandle> handle)
{
    auto reader = std::make_shared<DeviceReader>(&device, std::move(handle), timing_);
    const std::weak_ptr<DeviceReader> weak = reader;
    reader->start({
        .ready = [this, weak] { hand({weak.lock(), Handover::Kind::Ready}); },
        .finished = [this, weak] { hand({weak.lock(), Handover::Kind::Finished}); },
    });
    device.reader_ = reader;
    readers_.push_back(std::move(reader));
}

void HidDeviceController::hand(Handover handover)
{
    if (!handover.reader)
        return;  // the controller is being torn down
    {
        std::lock_guard lock(inboxMutex_);
        inbox_.push_back(std::move(handover));
    }
    // A bare queued call: nothing but the wake-up itself crosses the thread inside a Qt event.
    static const QMetaMethod take = staticMetaObject.method(staticMetaObject.indexOfMethod("takeHandover()"));
    take.invoke(this, Qt::QueuedConnection);
}

void HidDeviceController::takeHandover()
{
    Handover next;
    {
        std::lock_guard lock(inboxMutex_);
        if (inbox_.empty())
            return;
        next = std::move(inbox_.front());
        inbox_.pop_front();
    }
    if (next.kind == Handover::Kind::Ready)
        deliver(next.reader);
    else
        reap(next.reader);
}

void HidDeviceController::deliver(const std::shared_ptr<DeviceReader>& reader)
{
    DeviceReader::Entry entry;
    while (reader->takeNext(entry)) {
        // A device given back meanwhile, even by one of these handlers, gets nothing more.
        if (!reader->stopRequested()) {
            if (entry.failed)
                emit deviceDataError(reader->device(), entry.error);
            else if (!entry.report.empty())
                emit deviceData(reader->device(), entry.report[0],
                                QByteArrayView(entry.report.data() + 1, static_cast<qsizetype>(entry.report.size() - 1)));
        }
        reader->handled(std::move(entry));
        entry = {};
    }
}

void HidDeviceController::reap(const std::shared_ptr<DeviceReader>& reader)
{
    reader->join();
    std::erase(readers_, reader);
    for (const auto& device : devices_) {
        if (device->reader_ == reader)
            device->reader_.reset();  // ended by itself (unplugged); a new check-out starts another
    }
}

}  // namespace hid
