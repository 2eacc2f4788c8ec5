// Where messages for the user go. The program shows them in modal boxes; tests read them.
#pragma once

#include <QString>

namespace board {

class MessageSink {
public:
    virtual ~MessageSink() = default;
    // Returns once the user has seen (dismissed) the message.
    virtual void showMessage(const QString& text) = 0;
};

}  // namespace board
