/*
 * Reads a 32-bit integer from text as leading spaces, an optional sign and digits to the end,
 * returning an empty optional for anything else.
 */
#include "ui/widgets/integer_text.h"

namespace ui {

std::optional<std::int32_t> parseInteger(const QString& text)
{
    qsizetype i = 0;
    while (i < text.size() && text[i] == u' ')
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) {
        negative = text[i] == u'-';
        ++i;
    }
    // Empty text, spaces alone or a bare sign end here.
    if (i == text.size())
        return std::nullopt;
    // Magnitudes up to 2^31 fit both signs' ranges once the sign is applied.
    constexpr std::int64_t kLimit = std::int64_t{1} << 31;
    std::int64_t magnitude = 0;
    for (; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c < u'0' || c > u'9')
            return std::nullopt;
        magnitude = magnitude * 10 + (c - u'0');
        // Checked after each digit, so long input stops before 64 bits could overflow.
        if (magnitude > kLimit)
            return std::nullopt;
    }
    const std::int64_t value = negative ? -magnitude : magnitude;
    // Stops +2147483648, while -2147483648 still fits.
    if (value > INT32_MAX)
        return std::nullopt;
    return static_cast<std::int32_t>(value);
}

QString notAnIntegerMessage(const QString& text)
{
    return QStringLiteral("'%1' is not a valid integer value").arg(text);
}

}  // namespace ui
