// A small lamp in a raised frame: lit it glows red, dark it shows maroon shading to black.
#pragma once

#include <QColor>
#include <QWidget>

namespace ui {

class UserLed : public QWidget {
    Q_OBJECT
    Q_PROPERTY(bool Active READ isActive WRITE setActive)
public:
    explicit UserLed(QWidget* parent = nullptr);

    bool isActive() const { return active_; }
    void setActive(bool active);

    static const QColor kLitInner;   // red
    static const QColor kLitOuter;   // red
    static const QColor kDarkInner;  // maroon
    static const QColor kDarkOuter;  // black

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool active_ = false;
};

}  // namespace ui
