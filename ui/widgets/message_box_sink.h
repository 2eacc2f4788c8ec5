// Where the program's messages for the user go: modal boxes with an OK button, unless a test
// has put its own sink in their place.
#pragma once

#include "board/message_sink.h"

namespace ui {

// The sink every window shows its messages through.
board::MessageSink& appMessages();
// Replaces the boxes with `sink` (tests); null puts the boxes back.
void installMessageSink(board::MessageSink* sink);

}  // namespace ui
