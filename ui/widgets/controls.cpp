#include "controls.h"

namespace ui {

QGroupBox* groupBox(QWidget* parent, const char* name, const QRect& geometry, const QString& title, bool bold)
{
    auto* box = place(new QGroupBox(title, parent), QString::fromLatin1(name), geometry);
    box->setFont(dialogFont(11, bold));
    // The frame starts half a line down so that the title sits on it and children placed at the
    // classic coordinates clear the title.
    box->setStyleSheet(QStringLiteral(
        "QGroupBox { border: 1px solid palette(mid); border-radius: 0px; margin-top: 6px; }"
        "QGroupBox::title { subcontrol-origin: margin; subcontrol-position: top left; left: 7px; padding: 0 1px; }"));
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
