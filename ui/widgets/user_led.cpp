#include "ui/widgets/user_led.h"

#include <QPainter>

namespace ui {

const QColor UserLed::kLitInner{0xFF, 0x00, 0x00};
const QColor UserLed::kLitOuter{0xFF, 0x00, 0x00};
const QColor UserLed::kDarkInner{0x80, 0x00, 0x00};
const QColor UserLed::kDarkOuter{0x00, 0x00, 0x00};

UserLed::UserLed(QWidget* parent) : QWidget(parent) {}

QSize UserLed::sizeHint() const
{
    return {33, 15};
}

void UserLed::setActive(bool active)
{
    if (active_ == active)
        return;
    active_ = active;
    update();
}

void UserLed::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QPalette& colours = palette();
    QRect r = rect();

    // Outline, then the raised bevel: light on the top and left, shadow on the bottom and right.
    painter.setPen(colours.color(QPalette::Shadow));
    painter.drawRect(r.adjusted(0, 0, -1, -1));
    r.adjust(1, 1, -1, -1);
    painter.setPen(colours.color(QPalette::Light));
    painter.drawLine(r.topLeft(), r.topRight());
    painter.drawLine(r.topLeft(), r.bottomLeft());
    painter.setPen(colours.color(QPalette::Dark));
    painter.drawLine(r.bottomLeft(), r.bottomRight());
    painter.drawLine(r.topRight(), r.bottomRight());
    r.adjust(1, 1, -1, -1);

    // One pixel of face colour between frame and lamp.
    painter.fillRect(r, colours.color(QPalette::Button));
    r.adjust(1, 1, -1, -1);

    const QColor inner = active_ ? kLitInner : kDarkInner;
    const QColor outer = active_ ? kLitOuter : kDarkOuter;
    painter.fillRect(r, outer);
    painter.fillRect(r.adjusted(1, 1, -1, -1), inner);
}

}  // namespace ui
