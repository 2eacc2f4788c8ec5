// Windows: hidapi's path is the device interface of one top-level collection
// (\\?\HID#VID_0838&PID_0538#...#{4d1e55b2-...}). From its device node the configuration
// manager walks up to the USB device, whose location path names the port it is plugged into;
// the HID class driver gives the report lengths from the device's parsed descriptor. The node's
// instance id and arrival time tell one plug of the board from the next.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#define WIN32_LEAN_AND_MEAN
#include "core/device_location.h"

#include <windows.h>
// The property keys are defined here, not only declared.
#include <initguid.h>

#include <cfgmgr32.h>
#include <devpkey.h>
#include <setupapi.h>
// Plain C declarations without a C++ guard of their own.
extern "C" {
#include <hidsdi.h>
}

#include <cerrno>
#include <string>
#include <vector>

namespace hid::platform {
namespace {

std::wstring wide(const std::string& utf8)
{
    if (utf8.empty())
        return {};
    const int length = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(length > 0 ? length : 0), L'\0');
    if (length > 0)
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), length);
    return out;
}

std::string utf8(const wchar_t* text)
{
    const int length = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (length <= 1)
        return {};
    std::string out(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), length, nullptr, nullptr);
    out.resize(static_cast<std::size_t>(length - 1));
    return out;
}

class Handle {
public:
    explicit Handle(HANDLE handle) : handle_(handle) {}
    ~Handle()
    {
        if (valid())
            CloseHandle(handle_);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }
    HANDLE get() const { return handle_; }

private:
    HANDLE handle_;
};

// With no access asked for, any HID device opens, even a keyboard that the system keeps for
// itself or a device another program opened alone: enough to ask it questions.
HANDLE openDevice(const std::string& path, DWORD access)
{
    return CreateFileW(wide(path).c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                       FILE_FLAG_OVERLAPPED, nullptr);
}

// A string-list property of a device node (several strings, each ended by a zero, and one more
// zero at the end); empty when the node has none.
std::vector<std::wstring> stringList(DEVINST node, const DEVPROPKEY& key)
{
    DEVPROPTYPE type = 0;
    ULONG size = 0;
    if (CM_Get_DevNode_PropertyW(node, &key, &type, nullptr, &size, 0) != CR_BUFFER_SMALL || type != DEVPROP_TYPE_STRING_LIST)
        return {};
    std::vector<wchar_t> buffer(size / sizeof(wchar_t) + 1, L'\0');
    if (CM_Get_DevNode_PropertyW(node, &key, &type, reinterpret_cast<PBYTE>(buffer.data()), &size, 0) != CR_SUCCESS)
        return {};
    std::vector<std::wstring> strings;
    for (const wchar_t* p = buffer.data(); *p; p += strings.back().size() + 1)
        strings.emplace_back(p);
    return strings;
}

// The device node behind a device interface. Through SetupAPI rather than
// CM_Get_Device_Interface_PropertyW, which Wine 8 does not have: a program that imports it
// would not even start there.
bool nodeOf(const std::string& interfacePath, DEVINST& node)
{
    const HDEVINFO set = SetupDiCreateDeviceInfoList(nullptr, nullptr);
    if (set == INVALID_HANDLE_VALUE)
        return false;
    SP_DEVICE_INTERFACE_DATA interface{};
    interface.cbSize = sizeof interface;
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof device;
    // Asked for no detail, the call fails for want of a buffer but fills in the device.
    if (SetupDiOpenDeviceInterfaceW(set, wide(interfacePath).c_str(), 0, &interface))
        SetupDiGetDeviceInterfaceDetailW(set, &interface, nullptr, 0, nullptr, &device);
    SetupDiDestroyDeviceInfoList(set);
    node = device.DevInst;
    return node != 0;
}

// The device instance id (HID\VID_0838&PID_0538\7&1a2b3c4d&0&0000) stays the same when the board
// comes back to the same port; the time the node last arrived does not, where the system keeps
// it (Windows 8 and later; Wine does not).
std::string instanceOf(DEVINST node)
{
    std::wstring id(MAX_DEVICE_ID_LEN + 1, L'\0');
    if (CM_Get_Device_IDW(node, id.data(), MAX_DEVICE_ID_LEN + 1, 0) != CR_SUCCESS)
        return {};
    std::string instance = utf8(id.c_str());
    DEVPROPTYPE type = 0;
    FILETIME arrived{};
    ULONG size = sizeof arrived;
    if (CM_Get_DevNode_PropertyW(node, &DEVPKEY_Device_LastArrivalDate, &type, reinterpret_cast<PBYTE>(&arrived),
                                 &size, 0) == CR_SUCCESS
        && type == DEVPROP_TYPE_FILETIME)
        instance += '#' + std::to_string((static_cast<unsigned long long>(arrived.dwHighDateTime) << 32) | arrived.dwLowDateTime);
    return instance;
}

// A location path ends in the hop that leads to its node: USB(2) for a USB device on port 2 of
// its hub, USBMI(0) for an interface of a composite device, nothing USB for what is not on USB.
bool endsInUsbPort(const std::wstring& locationPath)
{
    const auto hop = locationPath.rfind(L'#');
    return locationPath.compare(hop == std::wstring::npos ? 0 : hop + 1, 4, L"USB(") == 0;
}

}  // namespace

Location locate(const std::string& path)
{
    Location location;
    DEVINST node = 0;
    if (!nodeOf(path, node))
        return location;
    location.instance = instanceOf(node);
    // Up from the HID collection through any interface to the USB device itself.
    for (int hops = 0; hops < 4 && CM_Get_Parent(&node, node, 0) == CR_SUCCESS; ++hops) {
        const auto paths = stringList(node, DEVPKEY_Device_LocationPaths);
        if (!paths.empty() && endsInUsbPort(paths.front())) {
            location.port = utf8(paths.front().c_str());
            break;
        }
    }
    return location;
}

std::optional<ReportLengths> reportLengths(const std::string& path)
{
    const Handle device(openDevice(path, 0));
    if (!device.valid())
        return std::nullopt;
    PHIDP_PREPARSED_DATA parsed = nullptr;
    if (!HidD_GetPreparsedData(device.get(), &parsed))
        return std::nullopt;
    HIDP_CAPS caps{};
    const bool known = HidP_GetCaps(parsed, &caps) == HIDP_STATUS_SUCCESS;
    HidD_FreePreparsedData(parsed);
    if (!known)
        return std::nullopt;
    // Like ours, the system's lengths count the report-ID byte.
    return ReportLengths{caps.InputReportByteLength, caps.OutputReportByteLength, caps.FeatureReportByteLength};
}

bool present(const std::string& path)
{
    const Handle device(openDevice(path, 0));
    if (device.valid())
        return true;
    const DWORD error = GetLastError();
    return error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND && error != ERROR_DEVICE_NOT_CONNECTED
        && error != ERROR_DEV_NOT_EXIST;
}

int openFailure(const std::string& path)
{
    const Handle device(openDevice(path, GENERIC_READ | GENERIC_WRITE));
    if (device.valid())
        return EIO;  // it opens now: whatever failed before is gone
    switch (GetLastError()) {
    case ERROR_ACCESS_DENIED: return EACCES;
    case ERROR_SHARING_VIOLATION: return EBUSY;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_DEVICE_NOT_CONNECTED:
    case ERROR_DEV_NOT_EXIST: return ENODEV;
    default: return EIO;
    }
}

}  // namespace hid::platform
