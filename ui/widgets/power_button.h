// A latching push button with a lamp at its left edge. A click (mouse or space bar) first flips
// Active, then emits clicked(), so a handler sees the new state; setting Active from code only
// repaints.
#pragma once

#include <QAbstractButton>
#include <QColor>

namespace ui {

class PowerButton : public QAbstractButton {
    Q_OBJECT
    Q_PROPERTY(bool Active READ isActive WRITE setActive)
public:
    explicit PowerButton(QWidget* parent = nullptr);

    bool isActive() const { return isChecked(); }
    void setActive(bool active) { setChecked(active); }

    static constexpr int kLampWidth = 20;
    static constexpr int kMargin = 4;
    static const QColor kLampOff;  // green
    static const QColor kLampOn;   // lime

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace ui
