/*
 * Supplies the shared building steps for both windows: window setup, group boxes with a hand-drawn
 * frame, and labels. Each helper creates its control under the given parent, which owns it, and
 * passes it through place for its name and position. The group box paints itself entirely, so the
 * platform style has no part in its look.
 */
#include "ui/widgets/controls.h"

#include <QPainter>

namespace ui {

namespace {

// The classic etched frame with its title sitting on the top line, half a text line down, so that
// children placed at the classic coordinates clear the title.
class ClassicGroupBox final : public QGroupBox {
public:
    using QGroupBox::QGroupBox;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        const QFontMetrics metrics(font());
        // The frame starts at half the title's height: with a 14-pixel font its top line is at y =
        // 7.
        const QRect frame = rect().adjusted(0, metrics.height() / 2, -1, -1);
        painter.setPen(palette().color(QPalette::Mid));
        painter.drawRect(frame.adjusted(0, 0, -1, -1));
        // The second rectangle, one pixel down and right in a light colour, makes the line look
        // engraved.
        painter.setPen(palette().color(QPalette::Light));
        painter.drawRect(frame.adjusted(1, 1, 0, 0));

        const QRect caption(kTitleLeft, 0, metrics.horizontalAdvance(title()) + 2 * kTitlePadding, metrics.height());
        // Must come after the frame and before the text, since it wipes out the stretch of line
        // behind the title.
        painter.fillRect(caption, palette().color(QPalette::Window));
        painter.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
        painter.drawText(caption, Qt::AlignCenter, title());
    }

private:
    static constexpr int kTitleLeft = 6;
    static constexpr int kTitlePadding = 2;
};

}  // namespace

void setUpWindow(QWidget& window, const QString& name, const QString& title, const QRect& geometry)
{
    window.setObjectName(name);
    window.setWindowTitle(title);
    window.setFont(dialogFont());
    // Children have fixed coordinates and would not follow a resize, so the size is locked.
    window.setFixedSize(geometry.size());
    window.move(geometry.topLeft());
}

QGroupBox* groupBox(QWidget* parent, const char* name, const QRect& geometry, const QString& title, bool bold)
{
    // The explicit type makes place return the public base class.
    auto* box = place<QGroupBox>(new ClassicGroupBox(title, parent), QString::fromLatin1(name), geometry);
    box->setFont(dialogFont(11, bold));
    return box;
}

QLabel* label(QWidget* parent, const QString& name, const QRect& geometry, const QString& text, const QFont& font)
{
    auto* result = place(new QLabel(text, parent), name, geometry);
    result->setFont(font);
    result->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    return result;
}

QLabel* channelLabel(QWidget* parent, const QString& name, const QRect& geometry, int channel)
{
    return label(parent, name, geometry, QString::number(channel), dialogFont(20, true));
}

}  // namespace ui
