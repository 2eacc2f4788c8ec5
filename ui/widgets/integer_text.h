// Text to a 32-bit integer the way the classic platform's conversion reads it: leading blanks
// skipped, an optional sign, decimal digits and nothing after them.
#pragma once

#include <QString>

#include <cstdint>
#include <optional>

namespace ui {

std::optional<std::int32_t> parseInteger(const QString& text);

// The conversion's own message for text that is not an integer.
QString notAnIntegerMessage(const QString& text);

}  // namespace ui
