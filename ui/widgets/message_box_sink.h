// Messages for the user in modal boxes with an OK button, as the program shows them. Windows
// take their sink from whoever builds them, so that tests can read the messages instead.
#pragma once

#include "board/message_sink.h"

namespace ui {

class MessageBoxSink final : public board::MessageSink {
public:
    void showMessage(const QString& text) override;
};

}  // namespace ui
