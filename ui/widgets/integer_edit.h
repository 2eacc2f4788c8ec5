// An entry field for whole numbers: the user can type or paste digits only (anything else in
// pasted text is left out), the text sits right-aligned, and it starts at "0". Text set from
// code is taken as it is.
#pragma once

#include <QLineEdit>

namespace ui {

class IntegerEdit : public QLineEdit {
    Q_OBJECT
public:
    explicit IntegerEdit(QWidget* parent = nullptr);

private:
    void keepDigitsOnly(const QString& edited);

    QString accepted_;
};

}  // namespace ui
