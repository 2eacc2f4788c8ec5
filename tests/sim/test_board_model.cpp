/*
 * Checks the simulated board from command bytes to visible state: outputs, timer, status report
 * and report descriptor. The table cases replay a sequence into a fresh model and compare only
 * where it ends up, while the cases after them apply commands one at a time to see return values
 * and report bytes. The last case goes through a backend and an opened handle instead, so it has
 * to wait for the device before it reads any result.
 */
#include "core/protocol.h"
#include "core/report_descriptor.h"
#include "sim/board_model.h"
#include "sim/simulated_backend.h"

#include <QTest>

using Bytes = std::vector<std::uint8_t>;
// QFETCH and addColumn carry the values through Qt's metatype system, which needs both types
// declared, at global scope.
Q_DECLARE_METATYPE(Bytes)
Q_DECLARE_METATYPE(std::vector<Bytes>)

namespace {

// Replays a command sequence given as flat triples (or shorter tails) of bytes.
sim::BoardModel after(const std::vector<Bytes>& commands)
{
    sim::BoardModel model;
    for (const auto& command : commands)
        model.apply(command);
    return model;
}

}  // namespace

class TestBoardModel : public QObject {
    Q_OBJECT
private slots:
    // Each triple is a command code and two parameter bytes. The columns hold the state after the
    // whole sequence, not after each step.
    void commands_data()
    {
        QTest::addColumn<std::vector<Bytes>>("commands");
        QTest::addColumn<int>("outputs");
        QTest::addColumn<int>("preset");
        QTest::addColumn<bool>("running");

        using C = std::vector<Bytes>;
        // The parameters form a 16-bit mask, high byte first: {0, 1} is 0x0001 and {128, 0} is
        // 0x8000, together 0x8001.
        QTest::newRow("on 1 and 16") << C{{2, 0, 1}, {2, 128, 0}} << 0x8001 << 0 << false;
        // Clearing mask 0x0004 from 0xFFFF leaves 0xFFFB.
        QTest::newRow("off changes only its bit") << C{{2, 0xFF, 0xFF}, {3, 0, 4}} << 0xFFFB << 0 << false;
        // Code 4 drops the outputs 0x0101 and stops the timer but leaves the preset at 9; its own
        // parameter 77 changes nothing.
        QTest::newRow("reset clears and stops") << C{{5, 0, 9}, {6, 0, 7}, {2, 1, 1}, {4, 0, 77}} << 0 << 9 << false;
        // The preset is high byte first too: 14 * 256 + 77 = 3661.
        QTest::newRow("load then start") << C{{5, 14, 77}, {6, 0, 7}} << 0 << 3661 << true;
        QTest::newRow("unknown codes ignored") << C{{2, 0, 2}, {0, 1, 1}, {1, 1, 1}, {8, 0, 0}, {255, 1, 1}} << 2 << 0
                                               << false;
        // Fewer than three bytes do nothing, while bytes after the third are ignored: {2, 0, 8,
        // 0xEE} still sets 8.
        QTest::newRow("short reports ignored") << C{{}, {2}, {2, 0}, {2, 0, 8, 0xEE}} << 8 << 0 << false;
    }
    void commands()
    {
        QFETCH(std::vector<Bytes>, commands);
        QFETCH(int, outputs);
        QFETCH(int, preset);
        QFETCH(bool, running);
        const auto model = after(commands);
        QCOMPARE(int(model.outputs()), outputs);
        QCOMPARE(int(model.timerPreset()), preset);
        QCOMPARE(model.timerRunning(), running);
    }

    void applyTellsWhetherTheStatusChanged()
    {
        sim::BoardModel model;
        QVERIFY(model.apply(Bytes{2, 0, 16}));
        QVERIFY(!model.apply(Bytes{2, 0, 16}));
        // The elapsed period is counted, yet apply() returns false: the count is not part of what
        // the status shows.
        QVERIFY(!model.apply(Bytes{7, 0, 18}));
        QCOMPARE(model.periodsElapsed(), 1);
    }

    void statusReportLayout()
    {
        sim::BoardModel model;
        model.apply(Bytes{2, 0x81, 0x00});
        model.apply(Bytes{2, 0x00, 0x10});
        auto report = model.statusReport();
        QCOMPARE(report.size(), std::size_t{65});
        // After the leading 1 come inputs and then outputs, high byte first. A new model loops
        // outputs back to inputs, so 0x8110 appears twice.
        QCOMPARE(Bytes(report.begin(), report.begin() + 5), (Bytes{1, 0x81, 0x10, 0x81, 0x10}));
        QVERIFY(std::all_of(report.begin() + 5, report.end(), [](auto b) { return b == 0; }));

        // With loopback off the inputs come from setInputs() and the outputs keep their 0x8110.
        model.setLoopback(false);
        model.setInputs(0x0300);
        report = model.statusReport();
        QCOMPARE(Bytes(report.begin(), report.begin() + 5), (Bytes{1, 0x03, 0x00, 0x81, 0x10}));
    }

    void descriptorDeclaresTheBoardsReportLengths()
    {
        const auto lengths = hid::parseReportLengths(sim::boardReportDescriptor());
        QCOMPARE(lengths.input, std::size_t{65});
        QCOMPARE(lengths.output, std::size_t{65});
        QCOMPARE(lengths.feature, std::size_t{0});
    }

    // Programs simulate boards for as long as they run: what the boards are sent must not pile up,
    // while tests still read it back.
    void writeLogIsKeptOnlyWhenAskedFor()
    {
        for (const bool keeps : {true, false}) {
            sim::SimulatedBackend boards;
            boards.setKeepsWrites(keeps);
            auto& board = boards.attachBoard();
            auto opened = boards.open(board.device()->path());
            QVERIFY(opened.handle);
            const auto on5 = board::buildCommandReport(board::cmdOutputsOn, 0, 16, 65);
            QVERIFY(on5);
            for (int i = 0; i < 3; ++i)
                QVERIFY(opened.handle->write(*on5));
            // The writes reach the device asynchronously. They are counted even when the log is
            // off, or this wait would fail in the second pass.
            QVERIFY(board.device()->waitForWrites(3, std::chrono::seconds(5)));
            QCOMPARE(board.device()->writes().size(), keeps ? std::size_t{3} : std::size_t{0});
            // The state must be the same in both passes: dropping the log must not drop the
            // command.
            QCOMPARE(board.snapshot().outputs(), std::uint16_t{16});
        }
    }
};

QTEST_APPLESS_MAIN(TestBoardModel)
#include "test_board_model.moc"
