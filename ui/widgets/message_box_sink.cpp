/*
 * Shows the text in a box parented to the active window, if any, blocking until it is closed.
 */
#include "ui/widgets/message_box_sink.h"

#include <QApplication>
#include <QMessageBox>

namespace ui {

void MessageBoxSink::showMessage(const QString& text)
{
    QMessageBox box(QMessageBox::NoIcon, QStringLiteral("Vantrel 16"), text, QMessageBox::Ok,
                    QApplication::activeWindow());
    box.exec();
}

}  // namespace ui
