// The main window: the device list, the output panel, the input panel and the timer button.
#pragma once

#include "board/device_link.h"
#include "core/protocol.h"
#include "hid/hid_device_controller.h"

#include <QWidget>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

class QListWidget;
class TTimer16;
namespace ui {
class UserLed;
}

class TVantrel_16 : public QWidget {
    Q_OBJECT
public:
    // Messages for the user go to `messages`, from this window and the timer windows it opens.
    explicit TVantrel_16(board::MessageSink& messages, QWidget* parent = nullptr);
    ~TVantrel_16() override;

    // The window's HID device controller; add backends before the event loop runs.
    hid::HidDeviceController* const HidCtl;
    board::DeviceLink& link() { return link_; }

    // The payload of the last status report from the board.
    static constexpr std::size_t kInReportSize = 69;
    std::array<std::uint8_t, kInReportSize> InReport{};

    // Controller events.
    void HidCtlDeviceChange();
    bool HidCtlEnumerate(hid::HidDevice& HidDev, int Idx);
    void ShowRead(hid::HidDevice* HidDev, std::uint8_t ReportID, QByteArrayView Data);
    void HidCtlDeviceDataError(hid::HidDevice* HidDev, const hid::OsError& Error);

    // Output panel.
    void OutBtnClick(std::uint8_t N, std::uint8_t A, std::uint8_t B);
    void OutBtn1Click();
    void OutBtn2Click();
    void OutBtn3Click();
    void OutBtn4Click();
    void OutBtn5Click();
    void OutBtn6Click();
    void OutBtn7Click();
    void OutBtn8Click();
    void OutBtn9Click();
    void OutBtn10Click();
    void OutBtn11Click();
    void OutBtn12Click();
    void OutBtn13Click();
    void OutBtn14Click();
    void OutBtn15Click();
    void OutBtn16Click();
    void ResetBtnClick();
    void ReadBtnClick();

    void TimerBtnClick();

private:
    void buildDeviceGroup();
    void buildOutputGroup();
    void buildInputGroup();
    void connectHandlers();
    void showEntries();

    board::MessageSink& messages_;
    board::DeviceLink link_;
    QListWidget* DevListBox = nullptr;
    // The input lamps, found by their names once: status reports can come thousands a second.
    std::array<ui::UserLed*, 16> inLeds_{};
    // Timer windows live, hidden or shown, as long as the program (and so this window) does.
    std::vector<std::unique_ptr<TTimer16>> timerWindows_;
};

// The main window, for code in other windows.
extern TVantrel_16* Vantrel_16;

// Writes one command report to the device selected in the main window's list.
bool SendCommand(std::uint8_t Code, std::uint8_t P1, std::uint8_t P2);
inline bool SendCommand(const board::Command& command)
{
    return SendCommand(command.code, command.p1, command.p2);
}
