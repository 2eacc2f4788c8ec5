/*
 * Joins the board link to the main window's widgets. Controller signals go into link_, whose own
 * signals come back to redraw the list, while the user's choice travels the other way through
 * link_.select. Report bytes are kept in InReport, which drives the lamps as reports arrive and
 * the output toggles when ReadBtn is clicked. Clicks on the output panel leave through the free
 * SendCommand, which reaches the link by the global Vantrel_16 pointer, so that timer windows
 * share the same path. Widgets are found by object name, so buildWindow has to run before the
 * lookups.
 */
#include "ui/main/U_Vantrel16.h"

#include "core/protocol.h"
#include "ui/main/main_layout.h"
#include "ui/timer/U_Timer16.h"
#include "ui/widgets/power_button.h"
#include "ui/widgets/user_led.h"

#include <QListWidget>

using board::ChannelMask;
using ui::PowerButton;
using ui::UserLed;

// Set by the constructor and cleared by the destructor; while it is null, SendCommand returns
// false.
TVantrel_16* Vantrel_16 = nullptr;

namespace {

const QString kOn = QStringLiteral("Вкл.");
// The layout gives new toggles this same text, so a change here belongs in main_layout.cpp too.
const QString kOff = QStringLiteral("Выкл.");

}  // namespace

// HidCtl is declared before link_, so the controller exists when link_ takes its reference. As a
// child of this widget it is deleted by the base class, after the link_ member is gone.
TVantrel_16::TVantrel_16(board::MessageSink& messages, QWidget* parent)
    : QWidget(parent), HidCtl(new hid::HidDeviceController(this)), messages_(messages), link_(*HidCtl, messages)
{
    Vantrel_16 = this;
    HidCtl->setObjectName(QStringLiteral("HidCtl"));
    mainlayout::buildWindow(*this);
    DevListBox = findChild<QListWidget*>(QStringLiteral("DevListBox"));
    // Names count from 1 and the array from 0: InLed1 goes to element 0, InLed16 to element 15.
    for (int k = 1; k <= board::kChannelCount; ++k)
        inLeds_[static_cast<std::size_t>(k - 1)] = findChild<UserLed*>(QStringLiteral("InLed%1").arg(k));
    connectHandlers();
}

TVantrel_16::~TVantrel_16()
{
    // Destroys the timer windows while link_ and the global pointer their commands go through are
    // still valid.
    timerWindows_.clear();
    // A window built later takes the pointer over, and destroying an earlier one must not clear
    // it.
    if (Vantrel_16 == this)
        Vantrel_16 = nullptr;
}

void TVantrel_16::connectHandlers()
{
    connect(HidCtl, &hid::HidDeviceController::deviceChange, this, &TVantrel_16::HidCtlDeviceChange);
    connect(HidCtl, &hid::HidDeviceController::deviceData, this, &TVantrel_16::ShowRead);
    connect(HidCtl, &hid::HidDeviceController::deviceDataError, this, &TVantrel_16::HidCtlDeviceDataError);

    connect(&link_, &board::DeviceLink::entriesChanged, this, &TVantrel_16::showEntries);
    connect(&link_, &board::DeviceLink::selectionChanged, this, [this](int index) {
        // Skips the call when the row is already right, because setCurrentRow can lead back into
        // link_.select through the handler below.
        if (DevListBox->currentRow() != index)
            DevListBox->setCurrentRow(index);
    });
    connect(DevListBox, &QListWidget::itemSelectionChanged, this, [this] {
        const auto selected = DevListBox->selectedItems();
        if (selected.isEmpty()) {
            // Ctrl+click on the selected entry would leave commands going nowhere with nothing on
            // screen to say so: once an entry is selected, the user changes it but never empties it.
            if (link_.selectedIndex() >= 0) {
                // Without the blocker, restoring the row would emit itemSelectionChanged and enter
                // this same handler again.
                const QSignalBlocker quiet(DevListBox);
                DevListBox->setCurrentRow(link_.selectedIndex());
            }
            return;
        }
        link_.select(DevListBox->row(selected.first()));
    });

    using Handler = void (TVantrel_16::*)();
    // Indexed by k - 1 below, so the entries must stay in button order and number at least
    // kChannelCount.
    static constexpr Handler kOutBtnHandlers[] = {
        &TVantrel_16::OutBtn1Click,  &TVantrel_16::OutBtn2Click,  &TVantrel_16::OutBtn3Click,
        &TVantrel_16::OutBtn4Click,  &TVantrel_16::OutBtn5Click,  &TVantrel_16::OutBtn6Click,
        &TVantrel_16::OutBtn7Click,  &TVantrel_16::OutBtn8Click,  &TVantrel_16::OutBtn9Click,
        &TVantrel_16::OutBtn10Click, &TVantrel_16::OutBtn11Click, &TVantrel_16::OutBtn12Click,
        &TVantrel_16::OutBtn13Click, &TVantrel_16::OutBtn14Click, &TVantrel_16::OutBtn15Click,
        &TVantrel_16::OutBtn16Click,
    };
    for (int k = 1; k <= board::kChannelCount; ++k) {
        auto* button = findChild<PowerButton*>(QStringLiteral("OutBtn%1").arg(k));
        connect(button, &PowerButton::clicked, this, kOutBtnHandlers[k - 1]);
    }
    // Looked up by the common base class, since the layout makes ResetBtn and ReadBtn tool buttons
    // but TimerBtn a push button.
    connect(findChild<QAbstractButton*>(QStringLiteral("ResetBtn")), &QAbstractButton::clicked, this,
            &TVantrel_16::ResetBtnClick);
    connect(findChild<QAbstractButton*>(QStringLiteral("ReadBtn")), &QAbstractButton::clicked, this,
            &TVantrel_16::ReadBtnClick);
    connect(findChild<QAbstractButton*>(QStringLiteral("TimerBtn")), &QAbstractButton::clicked, this,
            &TVantrel_16::TimerBtnClick);
}

// ---- Device link ----------------------------------------------------------------------------

void TVantrel_16::HidCtlDeviceChange()
{
    link_.rebuild([this](hid::HidDevice& device, int index) { return HidCtlEnumerate(device, index); });
}

// Called back from link_.rebuild for the enumeration begun in HidCtlDeviceChange; addDevice's
// answer is handed back unchanged.
bool TVantrel_16::HidCtlEnumerate(hid::HidDevice& HidDev, int Idx)
{
    return link_.addDevice(HidDev, Idx);
}

void TVantrel_16::HidCtlDeviceDataError(hid::HidDevice* HidDev, const hid::OsError& Error)
{
    link_.reportReadError(HidDev, Error);
}

void TVantrel_16::showEntries()
{
    // Clearing and refilling changes the selection; unblocked, those changes would reach
    // link_.select as if the user had made them.
    const QSignalBlocker quiet(DevListBox);
    DevListBox->clear();
    for (const auto& entry : link_.entries()) {
        auto* item = new QListWidgetItem(entry.text, DevListBox);
        item->setToolTip(entry.details);
        item->setSizeHint(QSize(0, mainlayout::kListItemHeight));
    }
    // A negative index means that nothing is chosen, and leaves the list without a current row.
    DevListBox->setCurrentRow(link_.selectedIndex());
}

bool SendCommand(std::uint8_t Code, std::uint8_t P1, std::uint8_t P2)
{
    return Vantrel_16 && Vantrel_16->link().sendCommand(Code, P1, P2);
}

// ---- Input panel ----------------------------------------------------------------------------

void TVantrel_16::ShowRead(hid::HidDevice* HidDev, std::uint8_t ReportID, QByteArrayView Data)
{
    Q_UNUSED(ReportID)
    link_.noteDataFrom(HidDev);
    // Only the board we talk to drives the lamps: a mouse's reports are not status reports.
    if (HidDev != link_.selectedDevice())
        return;
    // The shorter length wins: an 8-byte report replaces elements 0 to 7 and leaves the rest from
    // earlier reports, and a report over 69 bytes is cut.
    const auto count = std::min(static_cast<std::size_t>(Data.size()), InReport.size());
    std::copy_n(reinterpret_cast<const std::uint8_t*>(Data.data()), count, InReport.begin());
    // The lamps use bytes 0 and 1 of the report; bytes 2 and 3 wait in InReport for ReadBtnClick.
    for (int k = 1; k <= board::kChannelCount; ++k)
        inLeds_[static_cast<std::size_t>(k - 1)]->setActive(board::channelBitSet(InReport[0], InReport[1], k));
}

// ---- Output panel ---------------------------------------------------------------------------

void TVantrel_16::OutBtnClick(std::uint8_t N, std::uint8_t A, std::uint8_t B)
{
    // N picks the button by name, while A and B are indexes into ChannelMask for the command's two
    // parameters.
    auto* button = findChild<PowerButton*>(QStringLiteral("OutBtn%1").arg(N));
    const bool on = button->isActive();
    SendCommand(on ? board::cmdOutputsOn : board::cmdOutputsOff, ChannelMask[A], ChannelMask[B]);
    button->setText(on ? kOn : kOff);
}

// Channels 1 to 8 put their mask index in A's partner B, and channels 9 to 16 put theirs, less 8,
// in A; the other index is 0. Output 5 thus passes (0, 5) and output 12 passes (4, 0).
void TVantrel_16::OutBtn1Click() { OutBtnClick(1, 0, 1); }
void TVantrel_16::OutBtn2Click() { OutBtnClick(2, 0, 2); }
void TVantrel_16::OutBtn3Click() { OutBtnClick(3, 0, 3); }
void TVantrel_16::OutBtn4Click() { OutBtnClick(4, 0, 4); }
void TVantrel_16::OutBtn5Click() { OutBtnClick(5, 0, 5); }
void TVantrel_16::OutBtn6Click() { OutBtnClick(6, 0, 6); }
void TVantrel_16::OutBtn7Click() { OutBtnClick(7, 0, 7); }
void TVantrel_16::OutBtn8Click() { OutBtnClick(8, 0, 8); }
void TVantrel_16::OutBtn9Click() { OutBtnClick(9, 1, 0); }
void TVantrel_16::OutBtn10Click() { OutBtnClick(10, 2, 0); }
void TVantrel_16::OutBtn11Click() { OutBtnClick(11, 3, 0); }
void TVantrel_16::OutBtn12Click() { OutBtnClick(12, 4, 0); }
void TVantrel_16::OutBtn13Click() { OutBtnClick(13, 5, 0); }
void TVantrel_16::OutBtn14Click() { OutBtnClick(14, 6, 0); }
void TVantrel_16::OutBtn15Click() { OutBtnClick(15, 7, 0); }
void TVantrel_16::OutBtn16Click() { OutBtnClick(16, 8, 0); }

void TVantrel_16::ResetBtnClick()
{
    SendCommand(board::resetCommand());
    // The toggles are cleared here rather than from a report. findChildren searches nested
    // children, which matters because the buttons sit inside a group box.
    for (auto* button : findChildren<PowerButton*>()) {
        button->setActive(false);
        button->setText(kOff);
    }
}

void TVantrel_16::ReadBtnClick()
{
    // Works from the stored report and sends nothing, so the toggles show the outputs as of the
    // last report from the selected board.
    for (int k = 1; k <= board::kChannelCount; ++k) {
        if (!board::channelBitSet(InReport[2], InReport[3], k))
            continue;  // Read switches toggles on, never off
        auto* button = findChild<PowerButton*>(QStringLiteral("OutBtn%1").arg(k));
        button->setActive(true);
        button->setText(kOn);
    }
}

// ---- Timer windows --------------------------------------------------------------------------

void TVantrel_16::TimerBtnClick()
{
    // Each click makes another window. It has no parent, so the vector is its owner, and the
    // reference is used only before the vector can grow again.
    auto& timer = timerWindows_.emplace_back(std::make_unique<TTimer16>(messages_));
    timer->setAttribute(Qt::WA_QuitOnClose, false);  // closing the main window alone ends the program
    timer->show();
}
