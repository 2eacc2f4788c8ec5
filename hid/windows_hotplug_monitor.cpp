// Windows: the system announces HID device interfaces coming and going as WM_DEVICECHANGE to a
// window that registered for them. A message-only window on the UI thread receives them through
// the event loop that Qt already runs there (it dispatches every window's messages).
#ifndef NOMINMAX
#define NOMINMAX
#endif
#define WIN32_LEAN_AND_MEAN
#include "hid/hotplug_monitor.h"

#include <windows.h>
// The interface class GUID is defined here, not only declared.
#include <initguid.h>

#include <dbt.h>
#include <hidclass.h>

namespace hid {
namespace {

constexpr wchar_t kWindowClass[] = L"vantrel16.hotplug";

class WindowsHotplugMonitor final : public HotplugMonitor {
public:
    static std::unique_ptr<HotplugMonitor> create()
    {
        const HINSTANCE module = GetModuleHandleW(nullptr);
        WNDCLASSEXW windowClass{};
        windowClass.cbSize = sizeof windowClass;
        windowClass.lpfnWndProc = &WindowsHotplugMonitor::windowProcedure;
        windowClass.hInstance = module;
        windowClass.lpszClassName = kWindowClass;
        // A second controller in the process finds the class there already.
        if (!RegisterClassExW(&windowClass) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
            return nullptr;
        const HWND window = CreateWindowExW(0, kWindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, module, nullptr);
        if (!window)
            return nullptr;
        DEV_BROADCAST_DEVICEINTERFACE_W filter{};
        filter.dbcc_size = sizeof filter;
        filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
        filter.dbcc_classguid = GUID_DEVINTERFACE_HID;
        const HDEVNOTIFY registration = RegisterDeviceNotificationW(window, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
        if (!registration) {
            DestroyWindow(window);
            return nullptr;
        }
        return std::unique_ptr<HotplugMonitor>(new WindowsHotplugMonitor(window, registration));
    }

    ~WindowsHotplugMonitor() override
    {
        UnregisterDeviceNotification(registration_);
        SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
        DestroyWindow(window_);
    }

    // Wine accepts the registration but its HID bus may never announce a device; a real
    // Windows may drop a notification under load. The periodic scan covers both.
    bool complete() const override { return false; }

private:
    WindowsHotplugMonitor(HWND window, HDEVNOTIFY registration) : window_(window), registration_(registration)
    {
        SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    }

    static LRESULT CALLBACK windowProcedure(HWND window, UINT message, WPARAM event, LPARAM data)
    {
        if (message == WM_DEVICECHANGE && (event == DBT_DEVICEARRIVAL || event == DBT_DEVICEREMOVECOMPLETE)) {
            const auto* header = reinterpret_cast<const DEV_BROADCAST_HDR*>(data);
            auto* monitor = reinterpret_cast<WindowsHotplugMonitor*>(GetWindowLongPtrW(window, GWLP_USERDATA));
            if (monitor && header && header->dbch_devicetype == DBT_DEVTYP_DEVICEINTERFACE)
                emit monitor->changed();
            return TRUE;
        }
        return DefWindowProcW(window, message, event, data);
    }

    HWND window_;
    HDEVNOTIFY registration_;
};

}  // namespace

std::unique_ptr<HotplugMonitor> HotplugMonitor::create()
{
    return WindowsHotplugMonitor::create();
}

}  // namespace hid
