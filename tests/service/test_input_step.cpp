// The inputs as the service publishes them: inverted, debounced, counted and told as edges, from
// a sequence of the board's raw reports; and the file that carries them across restarts.
#include "service/hub/input_step.h"
#include "service/hub/input_store.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <limits>

using namespace service;

// QTest handles column types through Qt's meta-type system, and this macro has to stand outside
// any namespace.
Q_DECLARE_METATYPE(std::vector<int>)

namespace {

// Writes edges in the order given, so comparing texts also checks their order. Inputs 1 and 16
// rising give "1+ 16+ ", with the trailing space that the expected strings carry too.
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
        QTest::addColumn<int>("last");  // the contacts kept from before, uninverted; -1: the board was never seen
        QTest::addColumn<int>("countBefore");
        QTest::addColumn<std::vector<int>>("reports");
        QTest::addColumn<int>("restartAfter");  // the service restarts after this many reports; -1: never
        QTest::addColumn<int>("invertAfter");   // `invert` once restarted; -1: as before
        QTest::addColumn<std::vector<int>>("states");
        QTest::addColumn<QString>("edges");
        QTest::addColumn<int>("count");  // input 1's counter at the end

        QTest::newRow("first report is a state, not an edge")
            << 0 << 1 << -1 << 0 << std::vector{1, 1} << -1 << -1 << std::vector{1, 1} << "" << 0;
        QTest::newRow("every change an edge")
            << 0 << 1 << -1 << 0 << std::vector{0, 1, 1, 0, 1} << -1 << -1 << std::vector{0, 1, 1, 0, 1} << "1+ 1- 1+ " << 2;
        QTest::newRow("normally closed: open is on")
            << 1 << 1 << -1 << 0 << std::vector{1, 0, 1} << -1 << -1 << std::vector{0, 1, 0} << "1+ 1- " << 1;
        // The single 1 is undone by the 0 after it, and the run starts over. Only the last report,
        // the second 1 in a row, turns the input on.
        QTest::newRow("a bounce shorter than debounce")
            << 0 << 2 << -1 << 0 << std::vector{0, 1, 0, 1, 1} << -1 << -1 << std::vector{0, 0, 0, 0, 1} << "1+ " << 1;
        // The first report counts at once, whatever the debounce. The fall then needs three zeros
        // in a row, and a falling edge leaves the counter alone.
        QTest::newRow("debounced fall")
            << 0 << 3 << -1 << 0 << std::vector{1, 0, 0, 0, 0} << -1 << -1 << std::vector{1, 1, 1, 0, 0} << "1- " << 0;
        QTest::newRow("two channels in one report, in channel order")
            << 0 << 1 << -1 << 0 << std::vector{0, 0x8001} << -1 << -1 << std::vector{0, 0x8001} << "1+ 16+ " << 1;
        // The kept contacts serve as the state before the first report, so 0 followed by 1 is an
        // edge and 41 becomes 42.
        QTest::newRow("back after a restart: a change while away counts once")
            << 0 << 1 << 0 << 41 << std::vector{1, 1} << -1 << -1 << std::vector{1, 1} << "1+ " << 42;
        QTest::newRow("back after a restart, unchanged: no edge")
            << 0 << 1 << 1 << 41 << std::vector{1} << -1 << -1 << std::vector{1} << "" << 41;
        QTest::newRow("back after a restart, debounced")
            << 0 << 2 << 0 << 7 << std::vector{1, 0, 1, 1} << -1 << -1 << std::vector{0, 0, 0, 1} << "1+ " << 8;
        // The edge is told on the second report, just before the restart. The new step starts from
        // contact 1, so the third report changes nothing.
        QTest::newRow("a change on the last report before a restart counts once")
            << 0 << 1 << -1 << 0 << std::vector{0, 1, 1, 1} << 2 << -1 << std::vector{0, 1, 1, 1} << "1+ " << 1;
        // Rising edges at the second, fourth and sixth reports take the counter from 5 to 8, the
        // first of them before the restart.
        QTest::newRow("counting goes on across a restart")
            << 0 << 1 << -1 << 5 << std::vector{0, 1, 0, 1, 0, 1} << 3 << -1 << std::vector{0, 1, 0, 1, 0, 1} << "1+ 1- 1+ 1- 1+ " << 8;
        // Two of the three ones needed came before the restart and are lost with it, so it takes
        // three more, up to the sixth report.
        QTest::newRow("a change half debounced at a restart stands anew")
            << 0 << 3 << -1 << 0 << std::vector{0, 1, 1, 1, 1, 1} << 3 << -1 << std::vector{0, 0, 0, 0, 0, 1} << "1+ " << 1;
        // The contact is kept uninverted: 0 is kept and read again as on. Had the inverted 1 been
        // kept, inverting it again would give off, and the next report would make a false edge.
        QTest::newRow("inverted across a restart: no edge from the inversion")
            << 1 << 1 << -1 << 0 << std::vector{1, 0, 0} << 2 << -1 << std::vector{0, 1, 1} << "1+ " << 1;
        // The published state goes from 0 to 1 because the setting changed, not the contact. Kept
        // and new contacts are both read with the new inversion, so they agree.
        QTest::newRow("a contact newly normally closed at a restart: no edge, nothing counted")
            << 0 << 1 << -1 << 0 << std::vector{0, 0, 0} << 2 << 1 << std::vector{0, 0, 1} << "" << 0;
    }

    void reportsBecomeStatesEdgesAndCounts()
    {
        QFETCH(int, invert);
        QFETCH(int, debounce);
        QFETCH(int, last);
        QFETCH(int, countBefore);
        QFETCH(std::vector<int>, reports);
        QFETCH(int, restartAfter);
        QFETCH(int, invertAfter);
        QFETCH(std::vector<int>, states);
        QFETCH(QString, edges);
        QFETCH(int, count);

        InputCounts counts{};
        counts[0] = static_cast<std::uint64_t>(countBefore);
        const InputSettings settings{static_cast<std::uint16_t>(invert), debounce};
        InputStep step(settings, last < 0 ? std::nullopt : std::optional(static_cast<std::uint16_t>(last)), counts);
        // Without kept contacts there must be no state before the first report; with them, this
        // line demands nothing.
        QVERIFY(!step.inputs().has_value() || last >= 0);
        std::string told;
        for (std::size_t i = 0; i < reports.size(); ++i) {
            // Checked before report i goes in, so 2 restarts between the second and third reports,
            // and -1 never matches. The debounce progress is not handed over.
            if (int(i) == restartAfter) {  // what the state directory keeps: the contacts and the counts
                const InputSettings after{static_cast<std::uint16_t>(invertAfter < 0 ? invert : invertAfter), debounce};
                step = InputStep(after, step.contacts(), step.counts());
            }
            told += edgesText(step.onReport(static_cast<std::uint16_t>(reports[i])));
            // Dereferenced only after onReport(), since a board never seen has no state until its
            // first report.
            QCOMPARE(int{*step.inputs()}, states[i]);
        }
        QCOMPARE(QString::fromStdString(told), edges);
        QCOMPARE(step.counts()[0], static_cast<std::uint64_t>(count));
    }

    void aCounterResetsAlone()
    {
        InputStep step({}, std::uint16_t{0});
        step.onReport(0x0003);
        // Channels count from 1 and the array from 0: this clears counts()[0] and must leave input
        // 2, raised by the same report, at 1.
        step.resetCount(1);
        QCOMPARE(step.counts()[0], std::uint64_t{0});
        QCOMPARE(step.counts()[1], std::uint64_t{1});
        step.resetCount(17);  // no such input: nothing happens
    }

    // What a restart starts from; written only when it changed, and a damaged line is no board's truth.
    void theStateDirectoryKeepsInputsAndCounts()
    {
        QTemporaryDir dir;
        InputCounts counts{};
        // The largest 64-bit value shows that no digit is lost on the way through the file; the
        // last slot shows that all sixteen are kept.
        counts[0] = std::numeric_limits<std::uint64_t>::max();
        counts[15] = 7;
        {
            InputStore store(dir.path().toStdString());
            QVERIFY(!store.find("SN90"));
            store.set("SN90", {0x8001, counts});
            store.set("lab1_hidraw3", {0, {}});
            QVERIFY(!store.save());
            // Setting what is already stored must not mark the store as changed, so the next
            // save() succeeds without writing and writes() stays at 1.
            store.set("SN90", {0x8001, counts});
            QVERIFY(!store.unsaved());
            QVERIFY(!store.save());
            QCOMPARE(store.writes(), std::uint64_t{1});
        }
        QFile file(dir.filePath("inputs"));
        QVERIFY(file.open(QIODevice::Append));
        // Three counts instead of sixteen. The line is appended, so the two good records before it
        // must still load.
        file.write("cut 0x0001 1 2 3\n");
        file.close();
        InputStore again(dir.path().toStdString());
        QVERIFY(again.find("SN90") == (InputMemory{0x8001, counts}));
        QVERIFY(again.find("lab1_hidraw3") == (InputMemory{0, {}}));
        QVERIFY(!again.find("cut"));
        QVERIFY(!QFile::exists(dir.filePath("inputs.new")));
    }
};

QTEST_APPLESS_MAIN(TestInputStep)
#include "test_input_step.moc"
