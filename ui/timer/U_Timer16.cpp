#include "ui/timer/U_Timer16.h"

#include "board/message_sink.h"
#include "core/command_text.h"
#include "core/countdown.h"
#include "core/protocol.h"
#include "ui/main/U_Vantrel16.h"
#include "ui/timer/timer_layout.h"
#include "ui/widgets/integer_edit.h"
#include "ui/widgets/integer_text.h"

#include <QAbstractButton>
#include <QTimer>

board::Countdown TimerCountdown;
std::int32_t& TimerCount = TimerCountdown.left;
std::int32_t& TimerPreset = TimerCountdown.period;

namespace {

const QString kInvalidValue = QStringLiteral(" Введено неверное значение ");

}  // namespace

TTimer16::TTimer16(board::MessageSink& messages, QWidget* parent)
    : QWidget(parent), Timer1(new QTimer(this)), messages_(messages)
{
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setInterval(1000);
    timerlayout::buildWindow(*this);
    Edit1 = findChild<ui::IntegerEdit*>(QStringLiteral("Edit1"));
    Edit2 = findChild<ui::IntegerEdit*>(QStringLiteral("Edit2"));
    Edit3 = findChild<ui::IntegerEdit*>(QStringLiteral("Edit3"));

    connect(Timer1, &QTimer::timeout, this, &TTimer16::Timer1Timer);
    connect(findChild<QAbstractButton*>(QStringLiteral("StartBtn")), &QAbstractButton::clicked, this,
            &TTimer16::StartBtnClick);
    connect(findChild<QAbstractButton*>(QStringLiteral("StopBtn")), &QAbstractButton::clicked, this,
            &TTimer16::StopBtnClick);
    // "Выход" ends this window's own countdown and hides it, sending nothing: a hidden countdown
    // could never be stopped again, and it would go on draining the shared count. The close box
    // only hides the window and leaves the countdown running.
    connect(findChild<QAbstractButton*>(QStringLiteral("Button1")), &QAbstractButton::clicked, this, [this] {
        Timer1->stop();
        hide();
    });
}

bool TTimer16::readField(const ui::IntegerEdit* field, std::int64_t highest, std::int32_t& value)
{
    const auto parsed = ui::parseInteger(field->text());
    if (!parsed) {
        messages_.showMessage(ui::notAnIntegerMessage(field->text()));
        return false;
    }
    if (*parsed < 0 || *parsed > highest) {
        messages_.showMessage(kInvalidValue);
        return false;
    }
    value = *parsed;
    return true;
}

void TTimer16::StartBtnClick()
{
    std::int32_t hours = 0;
    std::int32_t minutes = 0;
    std::int32_t seconds = 0;
    if (!readField(Edit1, board::kMostPeriodHours, hours) || !readField(Edit2, board::kMostPeriodMinutes, minutes)
        || !readField(Edit3, board::kMostPeriodSeconds, seconds))
        return;
    // The board takes 16 bits: a longer period would load something else than the window counts.
    const auto period = board::periodFromParts(hours, minutes, seconds);
    if (!period) {
        messages_.showMessage(kInvalidValue);
        return;
    }
    TimerCountdown.start(*period);
    for (const auto& command : board::timerLoadAndStartCommands(*period))
        SendCommand(command);
    if (!Timer1->isActive())
        Timer1->start();  // a running timer keeps its rhythm
}

void TTimer16::StopBtnClick()
{
    SendCommand(board::timerStopCommand());
}

void TTimer16::showCount()
{
    Edit1->setText(QString::asprintf("%d", TimerCount / 3600));
    Edit2->setText(QString::asprintf("%d", (TimerCount % 3600) / 60));
    Edit3->setText(QString::asprintf("%2d", TimerCount % 60));
}

void TTimer16::Timer1Timer()
{
    showCount();
    if (TimerCountdown.tick()) {
        Timer1->stop();
        Timer1->start();  // the next tick comes a full second from now
        SendCommand(board::timerElapsedCommand());
    }
}
