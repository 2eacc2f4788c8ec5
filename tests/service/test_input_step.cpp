// The inputs as the service publishes them: inverted, debounced, counted and told as edges, from
// a sequence of the board's raw reports.
#include "service/hub/input_step.h"

#include <QTest>

using namespace service;

Q_DECLARE_METATYPE(std::vector<int>)

namespace {

std::string edgesText(const std::vector<InputEdge>& edges)
{
    std::string text;
    for (const auto& edge : edges)
        text += std::to_string(edge.channel) + (edge.rising ? "+ " : "- ");
    return text;
}

}  // namespace

class TestInputStep : public QObject {
    Q_OBJECT
private slots:
    void reportsBecomeStatesEdgesAndCounts_data()
    {
        QTest::addColumn<int>("invert");
        QTest::addColumn<int>("debounce");
        QTest::addColumn<int>("last");  // -1: the board was never seen before
        QTest::addColumn<int>("countBefore");
        QTest::addColumn<std::vector<int>>("reports");
        QTest::addColumn<std::vector<int>>("states");
        QTest::addColumn<QString>("edges");
        QTest::addColumn<int>("count");  // input 1's counter at the end

        QTest::newRow("first report is a state, not an edge") << 0 << 1 << -1 << 0 << std::vector{1, 1} << std::vector{1, 1} << "" << 0;
        QTest::newRow("every change an edge") << 0 << 1 << -1 << 0 << std::vector{0, 1, 1, 0, 1} << std::vector{0, 1, 1, 0, 1}
                                              << "1+ 1- 1+ " << 2;
        QTest::newRow("normally closed: open is on") << 1 << 1 << -1 << 0 << std::vector{1, 0, 1} << std::vector{0, 1, 0} << "1+ 1- " << 1;
        QTest::newRow("a bounce shorter than debounce") << 0 << 2 << -1 << 0 << std::vector{0, 1, 0, 1, 1} << std::vector{0, 0, 0, 0, 1}
                                                        << "1+ " << 1;
        QTest::newRow("debounced fall") << 0 << 3 << -1 << 0 << std::vector{1, 0, 0, 0, 0} << std::vector{1, 1, 1, 0, 0} << "1- " << 0;
        QTest::newRow("two channels in one report, in channel order")
            << 0 << 1 << -1 << 0 << std::vector{0, 0x8001} << std::vector{0, 0x8001} << "1+ 16+ " << 1;
        QTest::newRow("back after a restart: a change while away counts once")
            << 0 << 1 << 0 << 41 << std::vector{1, 1} << std::vector{1, 1} << "1+ " << 42;
        QTest::newRow("back after a restart, unchanged: no edge") << 0 << 1 << 1 << 41 << std::vector{1} << std::vector{1} << "" << 41;
        QTest::newRow("back after a restart, debounced") << 0 << 2 << 0 << 7 << std::vector{1, 0, 1, 1} << std::vector{0, 0, 0, 1}
                                                         << "1+ " << 8;
    }

    void reportsBecomeStatesEdgesAndCounts()
    {
        QFETCH(int, invert);
        QFETCH(int, debounce);
        QFETCH(int, last);
        QFETCH(int, countBefore);
        QFETCH(std::vector<int>, reports);
        QFETCH(std::vector<int>, states);
        QFETCH(QString, edges);
        QFETCH(int, count);

        InputCounts counts{};
        counts[0] = static_cast<std::uint64_t>(countBefore);
        InputStep step({static_cast<std::uint16_t>(invert), debounce},
                       last < 0 ? std::nullopt : std::optional(static_cast<std::uint16_t>(last)), counts);
        QVERIFY(!step.inputs().has_value() || last >= 0);
        std::string told;
        for (std::size_t i = 0; i < reports.size(); ++i) {
            told += edgesText(step.onReport(static_cast<std::uint16_t>(reports[i])));
            QCOMPARE(int{*step.inputs()}, states[i]);
        }
        QCOMPARE(QString::fromStdString(told), edges);
        QCOMPARE(step.counts()[0], static_cast<std::uint64_t>(count));
    }

    void aCounterResetsAlone()
    {
        InputStep step({}, std::uint16_t{0});
        step.onReport(0x0003);
        step.resetCount(1);
        QCOMPARE(step.counts()[0], std::uint64_t{0});
        QCOMPARE(step.counts()[1], std::uint64_t{1});
        step.resetCount(17);  // no such input: nothing happens
    }
};

QTEST_APPLESS_MAIN(TestInputStep)
#include "test_input_step.moc"
