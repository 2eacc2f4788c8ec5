/*
 * Keeps the list of boards to choose from and sends commands to the selected one. rebuild releases
 * the old entries, fills the list from the controller's enumeration, selects a default and
 * announces the result; select changes the choice afterwards, and sendCommand writes to the device
 * chosen at that moment. A read error is shown once per device until noteDataFrom hears from that
 * device again. Texts for the user go to the message sink.
 */
#include "board/device_link.h"

#include "core/protocol.h"

#include <cerrno>

namespace board {

QString entryText(const hid::HidDevice& device)
{
    return QString::fromStdString(board::entryText(device.info()));
}

QString readErrorMessage(const QString& systemText)
{
    QString text = systemText;
    // Drops the line end and full stop that system texts may carry: "Access denied.\r\n" becomes
    // "READ ERROR: Access denied". An empty text leaves the prefix alone.
    while (!text.isEmpty()) {
        const QChar last = text.back();
        if (last != u' ' && last != u'\r' && last != u'\n' && last != u'.')
            break;
        text.chop(1);
    }
    return QStringLiteral("READ ERROR: ") + text;
}

namespace {

#ifdef _WIN32
// Windows opens HID devices to every user: a refusal means that another program holds the board
// for itself (a sharing violation) or that a policy keeps the device from users.
const QString kAccessDeniedMessage = QStringLiteral(
    "Нет доступа к устройству: Windows не дал открыть плату. Возможно, её заняла другая программа; "
    "закройте её и переподключите плату.");

// EBUSY counts as a refusal only in this branch, for a board held by another program.
bool refused(int code)
{
    return code == EACCES || code == EPERM || code == EBUSY;
}
#else
const QString kAccessDeniedMessage = QStringLiteral(
    "Нет доступа к устройству. Установите правило udev из пакета vantrel16 и переподключите плату.");

bool refused(int code)
{
    return code == EACCES || code == EPERM;
}
#endif

// A board that cannot be opened is listed but every command would go nowhere: say so.
bool accessDenied(const DeviceEntry& entry)
{
    return entry.device && refused(entry.device->openError().code);
}

// Only a view: the characters must outlive it. The length is passed along, so no terminating zero
// is needed.
QLatin1String latin1(std::string_view text)
{
    return QLatin1String(text.data(), static_cast<qsizetype>(text.size()));
}

QString entryDetails(const hid::HidDevice& device)
{
    QString details = QStringLiteral("Путь: %1").arg(device.path());
    if (!device.serialNumber().isEmpty())
        details += QStringLiteral("\nСерийный номер: %1").arg(device.serialNumber());
    return details;
}

}  // namespace

DeviceLink::DeviceLink(hid::HidDeviceController& controller, MessageSink& messages, QObject* parent)
    : QObject(parent), controller_(controller), messages_(messages)
{
}

DeviceLink::~DeviceLink() = default;

// A given step replaces the default one, so devices enter the list only if that step calls
// addDevice.
void DeviceLink::rebuild(const hid::HidDeviceController::EnumerateHandler& step)
{
    // All devices are let go before the enumeration, so no old entry still holds a board that is
    // about to be checked out again.
    for (auto& entry : entries_)
        entry.device.reset();
    entries_.clear();
    // These are bare addresses. A new device could get the address of an old one, and its first
    // error would then be swallowed.
    failing_.clear();
    selected_ = -1;

    if (step)
        controller_.enumerate(step);
    else
        controller_.enumerate([this](hid::HidDevice& device, int index) { return addDevice(device, index); });

    if (entries_.empty()) {
        emit entriesChanged();
        return;
    }
    // A board known by its IDs alone comes first, then one that names itself.
    selected_ = firstEntryWithText(latin1(kBoardIdText));
    if (selected_ < 0)
        selected_ = firstEntryWithText(latin1(kBoardProductString));
    // Sent after the default is chosen, so listeners already see the final selection; rebuild does
    // not emit selectionChanged.
    emit entriesChanged();
    if (selected_ < 0)
        messages_.showMessage(QStringLiteral("Устройство вывода не найдено"));
    else if (accessDenied(entries_[static_cast<std::size_t>(selected_)]))
        messages_.showMessage(kAccessDeniedMessage);
}

bool DeviceLink::addDevice(hid::HidDevice& device, int index)
{
    entries_.push_back({entryText(device), entryDetails(device), controller_.checkOut(index)});
    return true;
}

int DeviceLink::firstEntryWithText(QLatin1String text) const
{
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        if (entries_[i].text.compare(text, Qt::CaseInsensitive) == 0)
            return static_cast<int>(i);
    }
    return -1;
}

void DeviceLink::select(int index)
{
    // An index outside the list means no selection: with 3 entries, 3 becomes -1, just as -1 does.
    const int valid = index >= 0 && index < static_cast<int>(entries_.size()) ? index : -1;
    if (valid == selected_)
        return;
    selected_ = valid;
    emit selectionChanged(selected_);
}

// The entry keeps ownership, so the pointer holds only until the next rebuild.
hid::HidDevice* DeviceLink::selectedDevice() const
{
    if (selected_ < 0)
        return nullptr;
    return entries_[static_cast<std::size_t>(selected_)].device.get();
}

bool DeviceLink::sendCommand(std::uint8_t code, std::uint8_t p1, std::uint8_t p2)
{
    hid::HidDevice* target = selectedDevice();
    if (!target)
        return false;
    // The report is sized for the selected device. False covers three cases: nothing selected, no
    // report could be built, or the write failed.
    const auto report = buildCommandReport(code, p1, p2, target->outputReportLength());
    return report && target->write(*report);
}

void DeviceLink::reportReadError(const hid::HidDevice* device, const hid::OsError& error)
{
    if (std::find(failing_.begin(), failing_.end(), device) != failing_.end())
        return;
    failing_.push_back(device);
    // Shown once the hand-off from the reader has returned: a modal box must not hold it up.
    QMetaObject::invokeMethod(
        this, [this, text = readErrorMessage(QString::fromStdString(error.message))] { messages_.showMessage(text); },
        Qt::QueuedConnection);
}

void DeviceLink::noteDataFrom(const hid::HidDevice* device)
{
    // Ends the run of errors, so the device's next failure is shown again.
    std::erase(failing_, device);
}

}  // namespace board
