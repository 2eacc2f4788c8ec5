// Keeps the device list in step with the HID devices present, picks the board in it, sends
// command reports to the selected entry's device and tells the user about read errors.
// No widgets here: the main window mirrors the list and reports the user's selection back.
#pragma once

#include "board/message_sink.h"
#include "core/board_identity.h"
#include "hid/hid_device_controller.h"

#include <QObject>

#include <cstdint>
#include <vector>

namespace board {

struct DeviceEntry {
    QString text;
    QString details;           // path and serial number, to tell identical boards apart
    hid::HidDeviceRef device;  // empty when the check-out failed
};

// The text a device is listed under: its product string, else its IDs.
QString entryText(const hid::HidDevice& device);
// "READ ERROR: " and the system's text, without trailing blanks, line breaks and full stops.
QString readErrorMessage(const QString& systemText);

class DeviceLink : public QObject {
    Q_OBJECT
public:
    DeviceLink(hid::HidDeviceController& controller, MessageSink& messages, QObject* parent = nullptr);
    ~DeviceLink() override;

    // On every change of the devices present: give everything back, list every device anew,
    // select the board. Each device goes through `step`, which must call addDevice; without it
    // addDevice is called directly.
    void rebuild(const hid::HidDeviceController::EnumerateHandler& step = {});
    // One step of the enumeration pass: list the device and check it out.
    bool addDevice(hid::HidDevice& device, int index);
    // Writes one command report to the selected entry's device; false when nothing was written.
    bool sendCommand(std::uint8_t code, std::uint8_t p1, std::uint8_t p2);
    // The first failure of a run of failures of one device is shown; the rest stay quiet until
    // that device reads again or the list is rebuilt.
    void reportReadError(const hid::HidDevice* device, const hid::OsError& error);
    // A successful read from `device`: its run of failures, if any, has ended.
    void noteDataFrom(const hid::HidDevice* device);

    const std::vector<DeviceEntry>& entries() const { return entries_; }
    int selectedIndex() const { return selected_; }
    // -1 clears the selection.
    void select(int index);
    hid::HidDevice* selectedDevice() const;

signals:
    void entriesChanged();
    void selectionChanged(int index);

private:
    int firstEntryWithText(QLatin1String text) const;

    hid::HidDeviceController& controller_;
    MessageSink& messages_;
    std::vector<DeviceEntry> entries_;
    std::vector<const hid::HidDevice*> failing_;
    int selected_ = -1;
};

}  // namespace board
