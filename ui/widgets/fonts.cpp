/*
 * Builds the family list once, on first use, and gives each caller its own copy with size and
 * weight set, so the shared base stays unchanged.
 */
#include "ui/widgets/fonts.h"

#include <QStringList>

namespace ui {

QFont dialogFont(int pixelSize, bool bold)
{
    static const QFont base = [] {
        QFont font;
        font.setFamilies({QStringLiteral("MS Sans Serif"), QStringLiteral("Microsoft Sans Serif"),
                          QStringLiteral("Liberation Sans"), QStringLiteral("Arial"), QStringLiteral("DejaVu Sans")});
        font.setStyleHint(QFont::SansSerif);
        return font;
    }();
    QFont font = base;
    font.setPixelSize(pixelSize);
    font.setBold(bold);
    return font;
}

}  // namespace ui
