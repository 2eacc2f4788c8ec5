#include "ui/widgets/integer_edit.h"

#include "ui/widgets/fonts.h"

namespace ui {

IntegerEdit::IntegerEdit(QWidget* parent) : QLineEdit(QStringLiteral("0"), parent), accepted_(text())
{
    setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    setFont(dialogFont(13));
    connect(this, &QLineEdit::textChanged, this, [this](const QString& now) { accepted_ = now; });
    // textEdited fires for the user's edits only (typing, pasting, dropping), not for setText.
    connect(this, &QLineEdit::textEdited, this, &IntegerEdit::keepDigitsOnly);
}

void IntegerEdit::keepDigitsOnly(const QString& edited)
{
    // What the edit put in is what lies between the part it kept at the front and at the back.
    const QString& before = accepted_;
    qsizetype front = 0;
    while (front < before.size() && front < edited.size() && before[front] == edited[front])
        ++front;
    qsizetype back = 0;
    while (back < before.size() - front && back < edited.size() - front
           && before[before.size() - 1 - back] == edited[edited.size() - 1 - back])
        ++back;
    const QString inserted = edited.mid(front, edited.size() - front - back);
    QString digits;
    for (const QChar c : inserted) {
        if (c.isDigit() && c.unicode() < 128)
            digits += c;
    }
    if (digits.size() == inserted.size())
        return;
    const QString cleaned = edited.left(front) + digits + edited.right(back);
    setText(cleaned);
    setCursorPosition(static_cast<int>(front + digits.size()));
}

}  // namespace ui
