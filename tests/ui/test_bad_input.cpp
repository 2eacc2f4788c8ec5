// What a half-flashed board or an odd device can throw at the program, at the level the user
// sees it: each case gets its defined behaviour, never a crash or a write past a buffer (the
// sanitizer builds run this too).
#include "tests/support/window_rig.h"

using namespace testing;

class TestBadInput : public QObject {
    Q_OBJECT
private slots:
    void payloadsOfEverySize_data()
    {
        QTest::addColumn<int>("size");
        for (int size : {0, 1, 2, 3, 69, 70, 4096})
            QTest::addRow("%d bytes", size) << size;
    }
    void payloadsOfEverySize()
    {
        QFETCH(int, size);
        WindowRig rig;
        rig.plug({theBoard()});
        hid::HidDevice* board = rig.window->link().selectedDevice();
        QVERIFY(board);
        rig.window->ShowRead(board, 1, QByteArrayView("\x00\x00\xEE\xEE", 4));  // something to keep or overwrite
        const QByteArray payload(size, '\x01');
        rig.window->ShowRead(board, 1, payload);

        const auto& stored = rig.window->InReport;
        const std::size_t written = std::min<std::size_t>(std::size_t(size), stored.size());
        for (std::size_t i = 0; i < stored.size(); ++i) {
            const std::uint8_t earlier = i == 2 || i == 3 ? 0xEE : 0x00;
            QCOMPARE(stored[i], i < written ? std::uint8_t(0x01) : earlier);
        }
        QCOMPARE(rig.inLed(9)->isActive(), size >= 1);
        QCOMPARE(rig.inLed(1)->isActive(), size >= 2);
    }

    void declaredOutputLengths_data()
    {
        QTest::addColumn<int>("length");
        QTest::addColumn<bool>("written");
        for (int length : {0, 1, 2})
            QTest::addRow("%d: refused", length) << length << false;
        for (int length : {3, 68, 69, 4096})
            QTest::addRow("%d: written whole", length) << length << true;
    }
    void declaredOutputLengths()
    {
        QFETCH(int, length);
        QFETCH(bool, written);
        WindowRig rig;
        const auto devices = rig.plug({device("Vantrel 16", 0x0838, 0x0538, std::size_t(length))});
        QCOMPARE(SendCommand(board::cmdOutputsOff, 128, 0), written);
        const auto writes = rig.writes(*devices[0]);
        QCOMPARE(writes.size(), std::size_t(written ? 1 : 0));
        if (written) {
            QCOMPARE(writes[0].size(), std::size_t(length));
            QCOMPARE(rig.commands(*devices[0]), (QList<Bytes>{{3, 128, 0}}));
        }
    }

    void oddProductStrings_data()
    {
        QTest::addColumn<QString>("product");
        QTest::addColumn<QString>("listed");
        QTest::newRow("empty") << QString() << QStringLiteral("Device VID=0838 PID=0538");
        const QString longName(100000, QLatin1Char('W'));
        QTest::newRow("very long") << longName << longName;
        // Bytes that are not UTF-8 show as replacement characters.
        QTest::newRow("not valid text") << QString::fromUtf8("Vantrel \xFF\xFE") << QStringLiteral("Vantrel \uFFFD\uFFFD");
        QTest::newRow("Cyrillic") << QStringLiteral("Плата №2") << QStringLiteral("Плата №2");
    }
    void oddProductStrings()
    {
        QFETCH(QString, product);
        QFETCH(QString, listed);
        WindowRig rig;
        rig.plug({device(product)});
        QCOMPARE(rig.entryTexts(), QStringList{listed});
        rig.window->grab();  // painting the list copes too
    }
};

QTEST_MAIN(TestBadInput)
#include "test_bad_input.moc"
