/*
 * Creates the timer window's controls at fixed coordinates and collects them in an array that then
 * gives the tab order. TTimer16 finds its three fields and its buttons by the object names set
 * here, so names and lookups must change together.
 */
#include "ui/timer/timer_layout.h"

#include "ui/widgets/controls.h"
#include "ui/widgets/integer_edit.h"

#include <QCheckBox>
#include <QPushButton>

namespace timerlayout {
namespace {

// Captions arrive as UTF-8 bytes and names as Latin-1, because the captions are Cyrillic.
QPushButton* button(QWidget* parent, const char* name, const QRect& geometry, const char* caption)
{
    auto* result = ui::place(new QPushButton(QString::fromUtf8(caption), parent), QString::fromLatin1(name), geometry);
    result->setFont(ui::dialogFont());
    return result;
}

}  // namespace

void buildWindow(QWidget& window)
{
    ui::setUpWindow(window, QStringLiteral("Timer16"), QStringLiteral("Таймер"), {kLeft, kTop, kClientWidth, kClientHeight});

    // The last argument turns off the bold title that groupBox gives by default.
    auto* time = ui::groupBox(&window, "GroupBox1", {8, 8, 149, 125}, QStringLiteral("Время"), false);
    ui::label(time, QStringLiteral("Label1"), {16, 20, 28, 13}, QStringLiteral("Часы"));
    ui::label(time, QStringLiteral("Label2"), {60, 20, 24, 13}, QStringLiteral("Мин."));
    ui::label(time, QStringLiteral("Label3"), {104, 20, 22, 13}, QStringLiteral("Сек."));
    QWidget* order[8] = {};
    // Fields stand 44 pixels apart, under their labels: Edit3 lands at x = 16 + 88 = 104, where
    // Label3 starts.
    for (int i = 0; i < 3; ++i)
        order[i] = ui::place(new ui::IntegerEdit(time), QStringLiteral("Edit%1").arg(i + 1), {16 + 44 * i, 40, 25, 24});
    order[3] = button(time, "WriteBtn", {32, 80, 77, 25}, "Сохранить");

    auto* start = ui::groupBox(&window, "GroupBox2", {164, 8, 185, 77}, QStringLiteral("Старт"), false);
    order[4] = button(start, "StartBtn", {16, 20, 75, 41}, "Старт");
    order[5] = button(start, "StopBtn", {116, 20, 51, 41}, "Стоп");

    auto* check = ui::place(new QCheckBox(QStringLiteral("старт с Windows"), &window), QStringLiteral("CheckBox1"),
                            {164, 108, 113, 17});
    check->setFont(ui::dialogFont());
    order[6] = check;
    order[7] = button(&window, "Button1", {284, 104, 65, 25}, "Выход");

    // Links neighbours 0-1 up to 6-7, so each of the eight slots must be filled by now.
    for (int i = 1; i < 8; ++i)
        QWidget::setTabOrder(order[i - 1], order[i]);
}

}  // namespace timerlayout
