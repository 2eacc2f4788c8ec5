/*
 * Draws a two-state button: the lamp's colour follows the checked state, while the bevel and a
 * one-pixel shift follow isDown(), so a latched button looks raised again once released.
 */
#include "ui/widgets/power_button.h"

#include <QPainter>
#include <QStyleOptionButton>

namespace ui {

const QColor PowerButton::kLampOff{0x00, 0x80, 0x00};
const QColor PowerButton::kLampOn{0x00, 0xFF, 0x00};

PowerButton::PowerButton(QWidget* parent) : QAbstractButton(parent)
{
    setCheckable(true);  // QAbstractButton flips the state before it emits clicked()
    setFocusPolicy(Qt::StrongFocus);
    QFont bold = font();
    bold.setBold(true);
    setFont(bold);
}

QSize PowerButton::sizeHint() const
{
    return {69, 25};
}

void PowerButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);

    QStyleOptionButton panel;
    panel.initFrom(this);
    panel.state |= isDown() ? QStyle::State_Sunken : QStyle::State_Raised;
    style()->drawControl(QStyle::CE_PushButtonBevel, &panel, &painter, this);

    const int shift = isDown() ? 1 : 0;
    // At the 69 by 25 size hint, unpressed, the lamp spans x 4 to 23 and is 17 high, which leaves
    // the caption 43 pixels from x 24.
    const QRect lamp(kMargin + shift, kMargin + shift, kLampWidth, height() - 2 * kMargin);
    painter.fillRect(lamp, isActive() ? kLampOn : kLampOff);
    painter.setPen(palette().color(QPalette::Shadow));
    // With a one-pixel pen, drawRect() reaches one pixel past the rectangle's width and height, so
    // both shrink by one to keep the outline on the lamp.
    painter.drawRect(lamp.adjusted(0, 0, -1, -1));

    const QRect captionArea(lamp.right() + 1, shift, width() - lamp.right() - 1 - kMargin / 2, height());
    painter.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::ButtonText));
    painter.drawText(captionArea, Qt::AlignCenter, text());

    if (hasFocus()) {
        QStyleOptionFocusRect focus;
        focus.initFrom(this);
        focus.rect = captionArea.adjusted(2, 4, -2, -4);
        style()->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, &painter, this);
    }
}

}  // namespace ui
