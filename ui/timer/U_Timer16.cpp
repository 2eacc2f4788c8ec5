#include "ui/timer/U_Timer16.h"

#include "board/message_sink.h"
#include "core/protocol.h"
#include "ui/main/U_Vantrel16.h"
#include "ui/timer/timer_layout.h"
#include "ui/widgets/integer_edit.h"
#include "ui/widgets/integer_text.h"

#include <QAbstractButton>
#include <QTimer>

std::int32_t TimerCount = 0;
std::int32_t TimerPreset = 0;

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

bool TTimer16::readField(const ui::IntegerEdit* field, std::int32_t highest, std::int32_t& value)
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
    if (!readField(Edit1, 18, hours) || !readField(Edit2, 59, minutes) || !readField(Edit3, 59, seconds))
        return;
    const std::int32_t period = hours * 3600 + minutes * 60 + seconds;
    // The board takes 16 bits: a longer period would load something else than the window counts.
    if (period > kLongestPeriod) {
        messages_.showMessage(kInvalidValue);
        return;
    }
    TimerCount = period;
    TimerPreset = period;
    const auto words = board::splitWord(static_cast<std::uint32_t>(period));
    SendCommand(board::cmdTimerLoad, words.p1, words.p2);
    SendCommand(board::cmdTimerStart, 0, board::kTimerStartParam);
    if (!Timer1->isActive())
        Timer1->start();  // a running timer keeps its rhythm
}

void TTimer16::StopBtnClick()
{
    SendCommand(board::cmdStopReset, 0, board::kStopResetFromTimer);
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
    --TimerCount;
    if (TimerCount < 0) {
        Timer1->stop();
        TimerCount = TimerPreset;
        Timer1->start();  // the next tick comes a full second from now
        SendCommand(board::cmdTimerElapsed, 0, board::kTimerElapsedParam);
    }
}
