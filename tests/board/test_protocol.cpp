/*
 * Checks the protocol's encoding and decoding as plain function calls, with neither a board nor an
 * event loop. Where a test has a partner ending in `_data`, Qt Test runs that first and then the
 * test once per row of its table. Command bytes are compared with values written out by hand, and
 * status bytes are read back channel by channel.
 */
#include "protocol.h"

#include <QTest>

using namespace board;
using Bytes = std::vector<std::uint8_t>;

class TestProtocol : public QObject {
    Q_OBJECT
private slots:
    void everyChannelSwitchesItsOwnBit_data()
    {
        QTest::addColumn<int>("channel");
        QTest::addColumn<int>("p1");
        QTest::addColumn<int>("p2");
        // Outputs 1-8 sit in P2 and 9-16 in P1, lowest bit first: output 1 gives P2 = 1, output 9
        // gives P1 = 1 and output 16 gives P1 = 128.
        for (int k = 1; k <= 8; ++k)
            QTest::addRow("output %d", k) << k << 0 << (1 << (k - 1));
        for (int k = 9; k <= 16; ++k)
            QTest::addRow("output %d", k) << k << (1 << (k - 9)) << 0;
    }
    void everyChannelSwitchesItsOwnBit()
    {
        QFETCH(int, channel);
        QFETCH(int, p1);
        QFETCH(int, p2);
        const auto params = channelParams(channel);
        // On and off take the same mask; only the code in front differs.
        for (const auto code : {cmdOutputsOn, cmdOutputsOff}) {
            const auto report = buildCommandReport(code, params.p1, params.p2, 3);
            QVERIFY(report);
            QCOMPARE(*report, (Bytes{code, std::uint8_t(p1), std::uint8_t(p2)}));
        }
        // The status report reads the same bit back.
        const StatusPayload outputs{0, 0, std::uint8_t(p1), std::uint8_t(p2)};
        // Reads all 16 channels, so a bit that shows up under a second number fails too.
        for (int other = 1; other <= 16; ++other)
            QCOMPARE(outputs.outputOn(other), other == channel);
    }

    void commandReportFillsTheDeclaredLength_data()
    {
        QTest::addColumn<int>("declared");
        QTest::addColumn<bool>("built");
        // A command needs three bytes: the code, P1 and P2. Any shorter length must give no report
        // rather than a cut one.
        QTest::newRow("empty") << 0 << false;
        QTest::newRow("too short for P2") << 2 << false;
        QTest::newRow("exactly a command") << 3 << true;
        QTest::newRow("typical board") << 65 << true;
        QTest::newRow("beyond 68") << 4096 << true;
    }
    void commandReportFillsTheDeclaredLength()
    {
        QFETCH(int, declared);
        QFETCH(bool, built);
        const auto report = buildCommandReport(cmdOutputsOn, 0, 16, std::size_t(declared));
        QCOMPARE(report.has_value(), built);
        if (!report)
            return;
        QCOMPARE(report->size(), std::size_t(declared));
        QCOMPARE((Bytes{(*report)[0], (*report)[1], (*report)[2]}), (Bytes{2, 0, 16}));
        // The rest must be zero padding. With a length of 3 the range is empty and the check holds
        // trivially.
        QVERIFY(std::all_of(report->begin() + 3, report->end(), [](auto b) { return b == 0; }));
    }

    void countdownWords_data()
    {
        QTest::addColumn<quint32>("seconds");
        QTest::addColumn<int>("p1");
        QTest::addColumn<int>("p2");
        // High byte first: 14 * 256 + 77 = 3661, and in the next row 253 * 256 + 32 = 64800.
        QTest::newRow("1 h 1 min 1 s") << 3661u << 14 << 77;
        QTest::newRow("18 h") << 64800u << 253 << 32;
        QTest::newRow("largest") << 65535u << 255 << 255;
        QTest::newRow("zero") << 0u << 0 << 0;
    }
    void countdownWords()
    {
        QFETCH(quint32, seconds);
        QFETCH(int, p1);
        QFETCH(int, p2);
        QCOMPARE(splitWord(seconds), (ParamPair{std::uint8_t(p1), std::uint8_t(p2)}));
    }

    void statusPayloadExample()
    {
        // The order is inputs high, inputs low, outputs high, outputs low. 0x81 is inputs 16 and
        // 9, 0x03 is inputs 2 and 1, and 0x10 in the last byte is output 5.
        const Bytes bytes{0x81, 0x03, 0x00, 0x10};
        const auto status = StatusPayload::fromBytes(bytes);
        for (int k = 1; k <= 16; ++k) {
            QCOMPARE(status.inputOn(k), k == 1 || k == 2 || k == 9 || k == 16);
            QCOMPARE(status.outputOn(k), k == 5);
        }
    }

    void shortPayloadReadsMissingBytesAsZero()
    {
        // The one byte present fills the first field, the high inputs; with no bytes at all, input
        // 1 reads as off.
        const Bytes one{0xFF};
        const auto status = StatusPayload::fromBytes(one);
        QCOMPARE(status.inputsHigh, 0xFF);
        QCOMPARE(status.inputsLow, 0);
        QCOMPARE(status.outputsLow, 0);
        QVERIFY(!StatusPayload::fromBytes({}).inputOn(1));
    }
};

QTEST_APPLESS_MAIN(TestProtocol)
#include "test_protocol.moc"
