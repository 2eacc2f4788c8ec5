#include "message_box_sink.h"

#include <QApplication>
#include <QMessageBox>

namespace ui {
namespace {

class MessageBoxSink final : public board::MessageSink {
public:
    void showMessage(const QString& text) override
    {
        if (override_) {
            override_->showMessage(text);
            return;
        }
        QMessageBox box(QMessageBox::NoIcon, QStringLiteral("Vantrel 16"), text, QMessageBox::Ok,
                        QApplication::activeWindow());
        box.exec();
    }

    board::MessageSink* override_ = nullptr;
};

MessageBoxSink& sink()
{
    static MessageBoxSink instance;
    return instance;
}

}  // namespace

board::MessageSink& appMessages()
{
    return sink();
}

void installMessageSink(board::MessageSink* replacement)
{
    sink().override_ = replacement;
}

}  // namespace ui
