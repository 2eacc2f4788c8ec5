/*
 * Tests the window's small building blocks on their own, with no device involved: the power
 * button, the lamp, the digit-only edit field and the integer parser. Painted state is checked by
 * grabbing the widget and reading one pixel, input by simulated keys and the clipboard.
 */
#include "ui/widgets/integer_edit.h"
#include "ui/widgets/integer_text.h"
#include "ui/widgets/power_button.h"
#include "ui/widgets/user_led.h"

#include <QApplication>
#include <QClipboard>
#include <QSignalSpy>
#include <QTest>

#include <optional>

// The comma-free alias R cannot serve here: the type itself has to be known to QVariant before it
// can be a test column.
Q_DECLARE_METATYPE(std::optional<std::int32_t>)

class TestWidgets : public QObject {
    Q_OBJECT
private slots:
    void powerButtonFlipsBeforeItsHandlerAndCodeRunsNoHandler()
    {
        ui::PowerButton button;
        button.resize(69, 25);
        button.show();
        QList<bool> seenByHandler;
        // The handler records the state it sees. True then false proves that the button flips
        // before clicked is emitted.
        connect(&button, &ui::PowerButton::clicked, this, [&] { seenByHandler << button.isActive(); });
        QTest::mouseClick(&button, Qt::LeftButton);
        button.setFocus();
        QTest::keyClick(&button, Qt::Key_Space);
        QCOMPARE(seenByHandler, (QList<bool>{true, false}));
        // Setting the state from code must not emit clicked, so the count stays at 2. A handler
        // that sends commands therefore stays quiet.
        button.setActive(true);
        QVERIFY(button.isActive());
        QCOMPARE(seenByHandler.size(), 2);
    }

    void powerButtonLampShowsItsState()
    {
        ui::PowerButton button;
        button.resize(69, 25);
        // The middle of the lamp: half its width past the margin, and 12 as the middle of the
        // 25-pixel height.
        const QPoint lampCentre(ui::PowerButton::kMargin + ui::PowerButton::kLampWidth / 2, 12);
        QCOMPARE(button.grab().toImage().pixelColor(lampCentre), ui::PowerButton::kLampOff);
        button.setActive(true);
        QCOMPARE(button.grab().toImage().pixelColor(lampCentre), ui::PowerButton::kLampOn);
    }

    void userLedPaintsLitAndDark()
    {
        ui::UserLed led;
        led.resize(33, 15);
        const QPoint centre(16, 7);
        QCOMPARE(led.grab().toImage().pixelColor(centre), ui::UserLed::kDarkInner);
        led.setActive(true);
        QCOMPARE(led.grab().toImage().pixelColor(centre), ui::UserLed::kLitInner);
        // The gap between frame and lamp stays in the face colour.
        QCOMPARE(led.grab().toImage().pixelColor(2, 7), led.palette().color(QPalette::Button));
    }

    void integerEditTakesDigitsOnly()
    {
        ui::IntegerEdit edit;
        edit.show();
        QCOMPARE(edit.text(), QStringLiteral("0"));
        QVERIFY(edit.alignment() & Qt::AlignRight);
        edit.clear();
        QTest::keyClicks(&edit, QStringLiteral("1a-2 3"));
        QCOMPARE(edit.text(), QStringLiteral("123"));

        QApplication::clipboard()->setText(QStringLiteral("x4 5y"));
        // Only "45" of the pasted text survives. It goes in behind the 1 of "123", giving "14523"
        // with the cursor at 1 + 2 = 3.
        edit.setCursorPosition(1);
        edit.paste();
        QCOMPARE(edit.text(), QStringLiteral("14523"));
        QCOMPARE(edit.cursorPosition(), 3);

        // The filter applies to typing and pasting, not to setText(), and a blank already present
        // survives later typing.
        edit.setText(QStringLiteral(" 5"));  // the countdown's own text stays as set
        QCOMPARE(edit.text(), QStringLiteral(" 5"));
        edit.setCursorPosition(2);
        QTest::keyClick(&edit, Qt::Key_7);
        QCOMPARE(edit.text(), QStringLiteral(" 57"));
    }

    void parseInteger_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<std::optional<std::int32_t>>("expected");
        using R = std::optional<std::int32_t>;
        QTest::newRow("plain") << "42" << R{42};
        QTest::newRow("leading blanks") << "   7" << R{7};
        QTest::newRow("plus") << "+3" << R{3};
        QTest::newRow("minus") << "-18" << R{-18};
        QTest::newRow("largest") << "2147483647" << R{2147483647};
        // The negative range reaches one further than the positive, so 2147483648 is valid with a
        // minus sign and too large without it.
        QTest::newRow("smallest") << "-2147483648" << R{INT32_MIN};
        QTest::newRow("leading zeros") << "0007" << R{7};
        QTest::newRow("too large") << "2147483648" << R{};
        QTest::newRow("far too large") << "99999999999999999999" << R{};
        QTest::newRow("empty") << "" << R{};
        QTest::newRow("blanks only") << "  " << R{};
        QTest::newRow("sign only") << "-" << R{};
        QTest::newRow("trailing blank") << "1 " << R{};
        QTest::newRow("inner blank") << "1 2" << R{};
        QTest::newRow("two signs") << "+-1" << R{};
        // Blanks may lead, but other white space may not.
        QTest::newRow("tab") << "\t1" << R{};
        // Unicode counts this Arabic-Indic character as a digit, so a plain QChar::isDigit() test
        // would let it through.
        QTest::newRow("non-ASCII digit") << QString::fromUtf8("١") << R{};
    }
    void parseInteger()
    {
        QFETCH(QString, text);
        QFETCH(std::optional<std::int32_t>, expected);
        QCOMPARE(ui::parseInteger(text), expected);
    }
};

QTEST_MAIN(TestWidgets)
#include "test_widgets.moc"
