// The words of channels, masks, periods and pulse lengths, as every program reads them.
#include "command_text.h"

#include <QTest>

using namespace board;

using Channels = std::vector<int>;
// QTest finds a column's type through Qt's metatype system, so this vector has to be registered
// there before addColumn and QFETCH can use it.
Q_DECLARE_METATYPE(Channels)

class TestCommandText : public QObject {
    Q_OBJECT
private slots:
    void channels_data()
    {
        QTest::addColumn<QString>("word");
        QTest::addColumn<Channels>("expected");  // empty: refused
        QTest::newRow("one") << "5" << Channels{5};
        QTest::newRow("range") << "1-4" << Channels{1, 2, 3, 4};
        const Channels all{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
        QTest::newRow("all") << "all" << all;
        QTest::newRow("ALL") << "ALL" << all;
        // Parts may overlap and come in any order: 9, then 1, then 3 and 4, then 3 again give 1,
        // 3, 4, 9, with the second 3 dropped.
        QTest::newRow("commas, sorted once") << "9,1,3-4,3" << Channels{1, 3, 4, 9};
        QTest::newRow("edges") << "1,16" << Channels{1, 16};
        QTest::newRow("0") << "0" << Channels{};
        QTest::newRow("17") << "17" << Channels{};
        // A range that runs downwards is refused, neither swapped to 2-4 nor taken as an empty
        // list.
        QTest::newRow("backwards") << "4-2" << Channels{};
        QTest::newRow("open range") << "3-" << Channels{};
        QTest::newRow("word") << "five" << Channels{};
        QTest::newRow("empty part") << "1,,2" << Channels{};
        // Many number readers accept a leading plus; here a channel is digits only.
        QTest::newRow("sign") << "+5" << Channels{};
        QTest::newRow("empty") << "" << Channels{};
    }
    // An empty expected list stands for a refusal, so the two outcomes are checked apart. The
    // value is read only after QVERIFY2 has passed, because that macro leaves the function when it
    // fails.
    void channels()
    {
        QFETCH(QString, word);
        QFETCH(Channels, expected);
        const auto parsed = parseChannels(word.toStdString());
        if (expected.empty()) {
            QVERIFY(!parsed);
            QVERIFY2(parsed.error.find("1-16") != std::string::npos, parsed.error.c_str());  // says what is allowed
        } else {
            QVERIFY2(parsed, parsed.error.c_str());
            QCOMPARE(*parsed.value, expected);
        }
    }

    // The kind column chooses the parser in numbers(). No accepted value is negative, which leaves
    // -1 free to mark a refusal.
    void numbers_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("word");
        QTest::addColumn<qint64>("expected");  // -1: refused
        QTest::newRow("mask decimal") << "mask" << "18" << qint64(18);
        QTest::newRow("mask hex") << "mask" << "0x0012" << qint64(18);
        QTest::newRow("mask HEX") << "mask" << "0XFFFF" << qint64(0xFFFF);
        QTest::newRow("mask largest") << "mask" << "65535" << qint64(65535);
        // 0x10000 is 65536, one more than 16 bits hold; the limit is the same in both notations.
        QTest::newRow("mask too big hex") << "mask" << "0x10000" << qint64(-1);
        QTest::newRow("mask too big") << "mask" << "65536" << qint64(-1);
        QTest::newRow("mask negative") << "mask" << "-1" << qint64(-1);
        QTest::newRow("mask bare 0x") << "mask" << "0x" << qint64(-1);
        QTest::newRow("mask not hex") << "mask" << "0x12G" << qint64(-1);
        QTest::newRow("seconds") << "seconds" << "65535" << qint64(65535);
        QTest::newRow("seconds too many") << "seconds" << "70000" << qint64(-1);
        QTest::newRow("seconds as H:M:S") << "seconds" << "1:00:00" << qint64(-1);
        QTest::newRow("period seconds") << "period" << "3661" << qint64(3661);
        // 1 * 3600 + 1 * 60 + 1 = 3661, the same period as the row above.
        QTest::newRow("period H:M:S") << "period" << "1:01:01" << qint64(3661);
        QTest::newRow("period zero") << "period" << "0:0:0" << qint64(0);
        // 18 * 3600 + 12 * 60 + 15 = 65535, the largest 16-bit count of seconds. The next row is
        // 65536 and is refused.
        QTest::newRow("period longest") << "period" << "18:12:15" << qint64(65535);
        QTest::newRow("period one second more") << "period" << "18:12:16" << qint64(-1);
        // As a sum this would be 9540 seconds and well in range, so it is the minutes field itself
        // that has to be refused. The next row does the same for the seconds field.
        QTest::newRow("period minutes 99") << "period" << "1:99:00" << qint64(-1);
        QTest::newRow("period seconds 60") << "period" << "0:00:60" << qint64(-1);
        QTest::newRow("period hours 19") << "period" << "19:00:00" << qint64(-1);
        QTest::newRow("period two parts") << "period" << "1:20" << qint64(-1);
        QTest::newRow("period four parts") << "period" << "1:2:3:4" << qint64(-1);
        QTest::newRow("period empty part") << "period" << "1::3" << qint64(-1);
        QTest::newRow("period 70000") << "period" << "70000" << qint64(-1);
        QTest::newRow("pulse shortest") << "pulse" << "1" << qint64(1);
        QTest::newRow("pulse longest") << "pulse" << "3600000" << qint64(3600000);
        QTest::newRow("pulse zero") << "pulse" << "0" << qint64(-1);
        QTest::newRow("pulse too long") << "pulse" << "3600001" << qint64(-1);
        // Too large for a 64-bit integer: it must be refused, not wrapped round or cut to
        // something that looks valid.
        QTest::newRow("pulse huge") << "pulse" << "1000000000000000000000" << qint64(-1);
    }
    // The parsers are called in separate branches, and each result is widened to an optional
    // qint64, so one pair of checks at the end serves them all.
    void numbers()
    {
        QFETCH(QString, kind);
        QFETCH(QString, word);
        QFETCH(qint64, expected);
        const std::string text = word.toStdString();
        std::optional<qint64> got;
        std::string error;
        if (kind == "mask") {
            const auto p = parseMask(text);
            got = p ? std::optional<qint64>(*p.value) : std::nullopt;
            error = p.error;
        } else if (kind == "seconds") {
            const auto p = parseSeconds(text);
            got = p ? std::optional<qint64>(*p.value) : std::nullopt;
            error = p.error;
        } else if (kind == "period") {
            const auto p = parsePeriod(text);
            got = p ? std::optional<qint64>(*p.value) : std::nullopt;
            error = p.error;
        } else {
            // Takes each kind not named above, so a new kind needs a branch of its own before this
            // one.
            const auto p = parsePulseMs(text);
            got = p ? std::optional<qint64>(*p.value) : std::nullopt;
            error = p.error;
        }
        if (expected < 0) {
            QVERIFY(!got);
            QVERIFY2(error.find(text) != std::string::npos, error.c_str());  // names what was wrong
        } else {
            QVERIFY2(got, error.c_str());
            QCOMPARE(*got, expected);
        }
    }

    // Hours are printed without padding, minutes and seconds with two digits. The first text is
    // also one that parsePeriod reads back as 3661.
    void periodsAreShownAsTheTimerWindowCountsThem()
    {
        QCOMPARE(formatPeriod(3661), std::string("1:01:01"));
        QCOMPARE(formatPeriod(59), std::string("0:00:59"));
    }
};

// Runs without an application object: the tests only call plain functions and need no event loop.
QTEST_APPLESS_MAIN(TestCommandText)
#include "test_command_text.moc"
