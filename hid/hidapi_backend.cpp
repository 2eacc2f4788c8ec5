/*
 * Lists, opens and measures real HID devices through hidapi. enumerate() yields the paths that
 * open() and reportLengths() take, and an opened device lives in a handle that reads and writes
 * until it is destroyed. Failed opens and reads are reported as errno codes with their generic
 * text, EIO standing in where no better code is known. Report lengths come from the device's
 * report descriptor, which hidapi hands out from 0.14 on and sysfs supplies before that.
 */
#include "hidapi_backend.h"

#include <QFile>
#include <QFileInfo>

#include <hidapi/hidapi.h>

#include <cerrno>
#include <unistd.h>
#include <system_error>

namespace hid {
namespace {

QString fromWide(const wchar_t* text)
{
    return text ? QString::fromWCharArray(text) : QString();
}

OsError osError(int code)
{
    return {code, QString::fromStdString(std::generic_category().message(code))};
}

// hidapi answers -1 both for a failed read and for a node that vanished under it; only the
// latter ends the reader quietly.
bool deviceGone(const QString& path, int savedErrno, hid_device* device)
{
    // The error code and the missing node are checked first; hidapi's text comes last, since
    // matching it depends on its wording.
    if (savedErrno == ENODEV || !QFileInfo::exists(path))
        return true;
    const QString text = fromWide(hid_error(device));
    return text.contains(QLatin1String("disconnected"), Qt::CaseInsensitive);
}

class HidapiHandle final : public DeviceHandle {
public:
    // Takes over the open device. The destructor closes it, so a copy would close it twice.
    HidapiHandle(hid_device* device, QString path) : device_(device), path_(std::move(path)) {}
    ~HidapiHandle() override { hid_close(device_); }
    HidapiHandle(const HidapiHandle&) = delete;
    HidapiHandle& operator=(const HidapiHandle&) = delete;

    ReadResult read(std::span<std::uint8_t> buffer, int timeoutMs) override
    {
        // Cleared so that a code left by an earlier call is not taken for this read's, and saved
        // right after the read, before deviceGone() makes calls that may change it.
        errno = 0;
        const int n = hid_read_timeout(device_, buffer.data(), buffer.size(), timeoutMs);
        const int savedErrno = errno;
        if (n > 0)
            return {ReadResult::Status::Report, static_cast<std::size_t>(n), {}};
        // hidapi returns 0 when the timeout passed without a report.
        if (n == 0)
            return {};
        if (deviceGone(path_, savedErrno, device_))
            return {ReadResult::Status::Gone, 0, {}};
        return {ReadResult::Status::Error, 0, osError(savedErrno != 0 ? savedErrno : EIO)};
    }

    bool write(std::span<const std::uint8_t> report) override
    {
        const int n = hid_write(device_, report.data(), report.size());
        // The sign is tested first because -1 cast to size_t would be a huge number. A partly
        // written report counts as failed.
        return n >= 0 && static_cast<std::size_t>(n) == report.size();
    }

private:
    hid_device* device_;
    QString path_;
};

#if HID_API_VERSION < HID_API_MAKE_VERSION(0, 14, 0)
QByteArray sysfsDescriptor(const QString& path)
{
    // /dev/hidrawN -> /sys/class/hidraw/hidrawN/device/report_descriptor
    QFile file(QStringLiteral("/sys/class/hidraw/%1/device/report_descriptor").arg(QFileInfo(path).fileName()));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}
#endif

}  // namespace

HidapiBackend::HidapiBackend(QObject* parent) : Backend(parent)
{
    hid_init();
}

HidapiBackend::~HidapiBackend()
{
    hid_exit();
}

std::vector<DeviceInfo> HidapiBackend::enumerate()
{
    std::vector<DeviceInfo> found;
    hid_device_info* list = hid_enumerate(0, 0);
    for (const hid_device_info* it = list; it; it = it->next) {
        // hidraw lists a node once per top-level usage; the controller keeps the first of each path.
        found.push_back({QString::fromLocal8Bit(it->path), it->vendor_id, it->product_id,
                         fromWide(it->product_string), fromWide(it->serial_number)});
    }
    // The strings were copied into `found`, so nothing there points into the list.
    hid_free_enumeration(list);
    return found;
}

OpenResult HidapiBackend::open(const QString& path)
{
    // Kept in a variable because access() needs the same bytes after a failed open.
    const QByteArray nativePath = path.toLocal8Bit();
    hid_device* device = hid_open_path(nativePath.constData());
    if (!device) {
        // hidapi does not keep errno; ask the node itself why it cannot be opened.
        const int code = ::access(nativePath.constData(), R_OK | W_OK) != 0 ? errno : EIO;
        return {nullptr, osError(code)};
    }
    return {std::make_unique<HidapiHandle>(device, path), {}};
}

ReportLengths HidapiBackend::reportLengths(const QString& path)
{
#if HID_API_VERSION >= HID_API_MAKE_VERSION(0, 14, 0)
    hid_device* device = hid_open_path(path.toLocal8Bit().constData());
    if (!device)
        return {};
    unsigned char descriptor[HID_API_MAX_REPORT_DESCRIPTOR_SIZE];
    const int n = hid_get_report_descriptor(device, descriptor, sizeof descriptor);
    // Closed before n is looked at, so that a failed query does not leave the device open.
    hid_close(device);
    if (n <= 0)
        return {};
    return parseReportLengths({descriptor, static_cast<std::size_t>(n)});
#else
    const QByteArray descriptor = sysfsDescriptor(path);
    return parseReportLengths({reinterpret_cast<const std::uint8_t*>(descriptor.constData()),
                               static_cast<std::size_t>(descriptor.size())});
#endif
}

}  // namespace hid
