// Small helpers for building windows in code, the classic way: every control named, placed at
// fixed coordinates in its parent, with the dialog font.
#pragma once

#include "ui/widgets/fonts.h"

#include <QGroupBox>
#include <QLabel>
#include <QString>

namespace ui {

// Names a window, gives it its caption and the dialog font, and fixes its client area at
// `geometry` (screen position and size).
void setUpWindow(QWidget& window, const QString& name, const QString& title, const QRect& geometry);

template <typename Widget>
Widget* place(Widget* widget, const QString& name, const QRect& geometry)
{
    widget->setObjectName(name);
    widget->setGeometry(geometry);
    return widget;
}

// A group box whose title sits on its frame line, as on classic dialogs.
QGroupBox* groupBox(QWidget* parent, const char* name, const QRect& geometry, const QString& title, bool bold = true);
QLabel* label(QWidget* parent, const QString& name, const QRect& geometry, const QString& text,
              const QFont& font = dialogFont());
// The big bold channel numbers beside toggles and lamps.
QLabel* channelLabel(QWidget* parent, const QString& name, const QRect& geometry, int channel);

}  // namespace ui
