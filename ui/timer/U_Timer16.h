// The timer window: loads a repeating countdown into the board, counts it down on screen and
// tells the board each time a period has run out.
#pragma once

#include "core/countdown.h"

#include <QWidget>

#include <cstdint>

class QTimer;
namespace board {
class MessageSink;
}
namespace ui {
class IntegerEdit;
}

// The countdown shared by every timer window: remaining seconds and the period's length.
extern board::Countdown TimerCountdown;
extern std::int32_t& TimerCount;
extern std::int32_t& TimerPreset;

class TTimer16 : public QWidget {
    Q_OBJECT
public:
    explicit TTimer16(board::MessageSink& messages, QWidget* parent = nullptr);

    void StartBtnClick();
    void StopBtnClick();
    void Timer1Timer();

    QTimer* const Timer1;

private:
    // Converts and range-checks one field; shows the message and returns false when it fails.
    bool readField(const ui::IntegerEdit* field, std::int64_t highest, std::int32_t& value);
    void showCount();

    board::MessageSink& messages_;
    ui::IntegerEdit* Edit1 = nullptr;
    ui::IntegerEdit* Edit2 = nullptr;
    ui::IntegerEdit* Edit3 = nullptr;
};
