/*
 * Creates the main window's controls at fixed coordinates, group by group, and then links them
 * into a tab order. The object names are what the window class relies on: it finds the list,
 * toggles, lamps and buttons by them, so a renamed control loses its handler. The tab chain also
 * searches by name and therefore comes after both panels and the timer button. Each control is
 * owned by the group box or window it is placed in.
 */
#include "ui/main/main_layout.h"

#include "ui/widgets/controls.h"
#include "ui/widgets/power_button.h"
#include "ui/widgets/user_led.h"

#include <QListWidget>
#include <QPushButton>
#include <QToolButton>

namespace mainlayout {
namespace {

using ui::place;

// Tops of the input panel's rows (labels sit 4 pixels above their lamps).
constexpr int kInputLampTops[] = {28, 56, 88, 120, 152, 184, 216, 248};

QWidget* buildOutputGroup(QWidget& window)
{
    auto* group = ui::groupBox(&window, "GroupBox2", {4, 68, 221, 337}, QStringLiteral("Порт вывода"));
    for (int k = 1; k <= 16; ++k) {
        // Channels 1 to 8 fill the left column and 9 to 16 the right. Channel 12 gets row 3, so
        // its label and toggle start at y = 20 + 96 = 116, the toggle at x = 140.
        const bool low = k <= 8;
        const int row = low ? k - 1 : k - 9;
        // Channel 9 is the only one-digit number in the right column, so its narrower label starts
        // 8 pixels further right, near the toggle.
        const QRect label = low ? QRect(12, 20 + 32 * row, 12, 24)
                                : (k == 9 ? QRect(124, 20, 12, 24) : QRect(116, 20 + 32 * row, 23, 24));
        ui::channelLabel(group, QStringLiteral("Label%1").arg(k), label, k);
        auto* button = place(new ui::PowerButton(group), QStringLiteral("OutBtn%1").arg(k),
                             {low ? 28 : 140, 20 + 32 * row, 69, 25});
        button->setFont(ui::dialogFont(11, true));
        button->setText(QStringLiteral("Выкл."));
    }
    auto* states = ui::groupBox(group, "GroupBox4", {4, 276, 213, 57}, QStringLiteral("Состояние портов"));
    for (const auto& [name, x, caption] : {std::tuple{"ResetBtn", 28, "Сброс"}, std::tuple{"ReadBtn", 136, "Чтение"}}) {
        auto* button = place(new QToolButton(states), QString::fromLatin1(name), {x, 20, 65, 25});
        button->setAutoRaise(true);
        // Tab can reach these buttons, but a mouse click leaves the focus where it was.
        button->setFocusPolicy(Qt::TabFocus);
        button->setFont(ui::dialogFont());
        button->setText(QString::fromUtf8(caption));
    }
    return group;
}

void buildInputGroup(QWidget& window)
{
    auto* group = ui::groupBox(&window, "GroupBox3", {228, 68, 157, 281}, QStringLiteral("Порт ввода"));
    for (int k = 1; k <= 16; ++k) {
        const bool low = k <= 8;
        const int row = low ? k - 1 : k - 9;
        // The tops come from a table because the spacing is uneven: 28 pixels from the first row
        // to the second, 32 after that.
        const int lampTop = kInputLampTops[row];
        const QRect label = low ? QRect(12, lampTop - 4, 12, 24)
                                : (k == 9 ? QRect(92, 24, 12, 24) : QRect(81, lampTop - 4, 23, 24));
        // The output panel already uses Label1 to Label16, so numbering goes on from there: input
        // 1 gets Label17.
        ui::channelLabel(group, QStringLiteral("Label%1").arg(16 + k), label, k);
        place(new ui::UserLed(group), QStringLiteral("InLed%1").arg(k), {low ? 32 : 112, lampTop, 33, 15});
    }
}

}  // namespace

void buildWindow(QWidget& window)
{
    ui::setUpWindow(window, QStringLiteral("Vantrel_16"), QStringLiteral("Vantrel 16"),
                    {kLeft, kTop, kClientWidth, kClientHeight});

    auto* devices = ui::groupBox(&window, "GroupBox1", {4, 4, 381, 61}, QStringLiteral("HIDустройства"));
    auto* list = place(new QListWidget(devices), QStringLiteral("DevListBox"), {8, 12, 365, 41});
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    list->setFont(ui::dialogFont());

    buildOutputGroup(window);
    buildInputGroup(window);

    auto* timer = place(new QPushButton(&window), QStringLiteral("TimerBtn"), {236, 360, 75, 25});
    timer->setText(QStringLiteral("Таймер"));
    timer->setFont(ui::dialogFont());

    // Device list, the sixteen toggles, the port-state buttons, then the timer button.
    QWidget* previous = list;
    // Each call links the control named to the one before it and then becomes the new end, so the
    // order of calls is the tab order.
    const auto chain = [&](const QString& name) {
        auto* next = window.findChild<QWidget*>(name);
        QWidget::setTabOrder(previous, next);
        previous = next;
    };
    for (int k = 1; k <= 16; ++k)
        chain(QStringLiteral("OutBtn%1").arg(k));
    chain(QStringLiteral("ResetBtn"));
    chain(QStringLiteral("ReadBtn"));
    chain(QStringLiteral("TimerBtn"));
}

}  // namespace mainlayout
