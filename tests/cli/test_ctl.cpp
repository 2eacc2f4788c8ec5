// vantrel16ctl end to end, in this process, against virtual boards behind the same backend
// seam as the real ones: what reaches the board byte for byte, what is printed, exit statuses.
#include "cli/ctl.h"
#include "sim/simulated_backend.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTest>

#include <csignal>

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <sstream>
#include <thread>

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
using Commands = QList<Bytes>;
using Args = QStringList;
// The expected reports are a column of the data tables, so their type must be known to Qt's
// metatype system; QStringList already is.
Q_DECLARE_METATYPE(Commands)

namespace {

// The first three bytes of each report written; a report whose other bytes are not zero, or
// that is not 65 bytes long, stays whole so that it shows up in a comparison.
Commands commandsOf(const hid::VirtualDevice& device)
{
    Commands result;
    for (const auto& write : device.writes()) {
        // The length is tested first because begin() + 3 would be out of range on a report shorter
        // than three bytes.
        const bool plain = write.size() == 65 && std::all_of(write.begin() + 3, write.end(), [](auto b) { return b == 0; });
        result << (plain ? Bytes(write.begin(), write.begin() + 3) : write);
    }
    return result;
}

// Ctrl-C or SIGTERM as the tool sees it, raised by the test. The real signals are tested on
// the real program (ctl_process.sh): a sanitizer's signal handling is not the system's.
class StopRequest final : public cli::Interrupt {
public:
    // The signal is set under the lock and never cleared, so a wait that begins after this call
    // returns at once, and so do later runs of the same rig.
    void raise(int signal)
    {
        std::lock_guard lock(mutex_);
        signal_ = signal;
        raised_.notify_all();
    }
    int stopSignal() const override
    {
        std::lock_guard lock(mutex_);
        return signal_;
    }
    // True when the whole time passed, false when a stop cut it short. The predicate also covers a
    // signal raised before the wait began, and wake-ups without a signal.
    bool wait(int ms) override
    {
        std::unique_lock lock(mutex_);
        return !raised_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return signal_ != 0; });
    }

private:
    // Mutable because stopSignal() is const and still has to lock: the test raises from one thread
    // while the tool asks on another.
    mutable std::mutex mutex_;
    std::condition_variable raised_;
    int signal_ = 0;
};

// Everything one run of the tool touches: the boards, both output streams and the stop request. A
// test may call run() several times on one rig; the boards keep their state between runs, while
// the texts are those of the last run alone.
struct Rig {
    sim::SimulatedBackend backend;
    std::ostringstream out;
    std::ostringstream err;
    StopRequest stop;

    std::vector<sim::SimulatedBoard*> attach(int count)
    {
        for (int i = 0; i < count; ++i)
            backend.attachBoard();
        return backend.boards();
    }

    // The device named by the environment comes in as an argument, so tests choose it without
    // changing the environment of the process they share.
    int run(const Args& args, std::optional<std::string> environmentDevice = {})
    {
        out.str({});
        err.str({});
        std::vector<std::string> arguments;
        for (const auto& arg : args)
            arguments.push_back(arg.toStdString());
        // "bench7" is used as the host name and comes back in the ids of boards without a serial
        // of their own, such as bench7_port_1-1_2.
        cli::Context context{{&backend}, "bench7", out, err, stop};
        context.tickMs = 20;  // timer run's second, shortened
        return cli::runCommandLine(arguments, environmentDevice, context);
    }
    // Reads the whole output as one document. Anything printed beside the JSON makes parsing fail
    // and gives a null document, which the comparisons then catch. Commands that print one
    // document per line are split into lines by their tests instead.
    QJsonDocument json() const { return QJsonDocument::fromJson(QByteArray::fromStdString(out.str())); }
    QString said() const { return QString::fromStdString(err.str()); }
};

// A board that says nothing and does what the test says: for exact bytes without a loop-back.
hid::VirtualDevice::Identity quietBoard(std::string serial, std::string port = {})
{
    // These ids and this product name make the device count as a board. The serial may be empty or
    // shared and the port may be missing, which is what the selector and list tests rely on.
    return {0x0838, 0x0538, "Vantrel 16", std::move(serial), {65, 65, 0}, std::move(port)};
}

}  // namespace

// Each test builds its own rig, so no board or stop request carries over. Commands that run until
// stopped are started on a second thread; the test then waits for what the device has seen, not
// for a fixed time, before it acts.
class TestCtl : public QObject {
    Q_OBJECT
private slots:
    // A switching report is a code, 2 for on and 3 for off, then a 16-bit mask with the high byte
    // first. Channel k is bit k - 1: channel 5 gives 16 in the low byte, channel 9 gives 1 in the
    // high byte.
    void commandsWriteExactlyTheirReports_data()
    {
        QTest::addColumn<Args>("args");
        QTest::addColumn<int>("outputsBefore");
        QTest::addColumn<Commands>("expected");
        QTest::newRow("on") << Args{"on", "5"} << 0 << Commands{{2, 0, 16}};
        // Sent as 1, 2, 9, 16 whatever the order of the arguments, with one report per channel.
        // Channel 16 is bit 15, hence 128 in the high byte.
        QTest::newRow("on, channel order") << Args{"on", "16", "1-2", "9"} << 0
                                           << Commands{{2, 0, 1}, {2, 0, 2}, {2, 1, 0}, {2, 128, 0}};
        QTest::newRow("off") << Args{"off", "1,16"} << 0 << Commands{{3, 0, 1}, {3, 128, 0}};
        QTest::newRow("set") << Args{"set", "12=on", "3=OFF"} << 0 << Commands{{3, 0, 4}, {2, 8, 0}};
        // Output 1 is on and 2 is off beforehand, so the same command sends an off for one and an
        // on for the other.
        QTest::newRow("toggle reads first") << Args{"toggle", "1", "2"} << 0x0001 << Commands{{3, 0, 1}, {2, 0, 2}};
        // From 0x0003 (1 and 2 on) to 0x0012 (2 and 5 on): 1 goes off, 5 goes on, and 2 gets no
        // report because it stays as it is.
        QTest::newRow("write switches what differs")
            << Args{"write", "0x0012"} << 0x0003 << Commands{{3, 0, 1}, {2, 0, 16}};
        QTest::newRow("write, nothing differs") << Args{"write", "3"} << 0x0003 << Commands{};
        QTest::newRow("reset") << Args{"reset"} << 0 << Commands{{4, 0, 77}};
        // 3661 = 14 * 256 + 77, high byte first.
        QTest::newRow("timer load") << Args{"timer", "load", "3661"} << 0 << Commands{{5, 14, 77}};
        QTest::newRow("timer load largest") << Args{"timer", "load", "65535"} << 0 << Commands{{5, 255, 255}};
        QTest::newRow("timer start") << Args{"timer", "start"} << 0 << Commands{{6, 0, 7}};
        QTest::newRow("timer elapsed") << Args{"timer", "elapsed"} << 0 << Commands{{7, 0, 18}};
        QTest::newRow("timer stop") << Args{"timer", "stop"} << 0 << Commands{{4, 0, 12}};
        // All outputs go on before the wait and all go off after it, both times in channel order.
        QTest::newRow("pulse") << Args{"pulse", "3", "4", "--ms", "20"} << 0
                               << Commands{{2, 0, 4}, {2, 0, 8}, {3, 0, 4}, {3, 0, 8}};
    }
    // Besides the bytes this checks the exit status and that a command which succeeds prints
    // nothing on standard output.
    void commandsWriteExactlyTheirReports()
    {
        QFETCH(Args, args);
        QFETCH(int, outputsBefore);
        QFETCH(Commands, expected);
        Rig rig;
        auto& board = *rig.attach(1)[0];
        board.change([&](sim::BoardModel& model) {  // the state the command finds
            // Applied to the model and not written through the device, so the list compared below
            // holds only the command's own reports. 0x0003 is applied as 2, 0, 3.
            model.apply(std::vector<std::uint8_t>{2, std::uint8_t(outputsBefore >> 8), std::uint8_t(outputsBefore)});
        });
        QCOMPARE(rig.run(args), 0);
        QCOMPARE(commandsOf(*board.device()), expected);
        QCOMPARE(rig.out.str(), std::string());
    }

    // Status 2 is a command line that can't be carried out as written, status 3 a selector without
    // a matching board. The last column is a part of the message, not the whole of it.
    void badInputWritesNothing_data()
    {
        QTest::addColumn<Args>("args");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("said");
        QTest::newRow("channel 0") << Args{"on", "0"} << 2 << "bad channel '0': channels are 1-16";
        QTest::newRow("channel 17") << Args{"off", "17"} << 2 << "bad channel '17'";
        QTest::newRow("no channel") << Args{"on"} << 2 << "no channel given";
        QTest::newRow("mask too big") << Args{"write", "0x10000"} << 2 << "bad mask '0x10000': use 0-65535";
        QTest::newRow("timer load 70000") << Args{"timer", "load", "70000"} << 2 << "use 0-65535";
        QTest::newRow("bad H:M:S") << Args{"timer", "run", "1:99:00"} << 2 << "bad period '1:99:00'";
        QTest::newRow("unknown command") << Args{"frobnicate"} << 2 << "unknown command 'frobnicate'";
        QTest::newRow("unknown timer command") << Args{"timer", "pause"} << 2 << "unknown timer command 'pause'";
        QTest::newRow("unknown option") << Args{"--colour", "on", "1"} << 2 << "unknown option '--colour'";
        QTest::newRow("pulse of 0 ms") << Args{"pulse", "1", "--ms", "0"} << 2 << "bad pulse length '0'";
        QTest::newRow("--ms elsewhere") << Args{"on", "1", "--ms", "5"} << 2 << "--ms belongs to pulse";
        // The range 1-2 contains channel 1, so the conflict shows only once the ranges are
        // expanded.
        QTest::newRow("set both ways") << Args{"set", "1=on", "1-2=off"} << 2 << "channel 1 is set both on and off";
        QTest::newRow("set without state") << Args{"set", "1"} << 2 << "use CH=on or CH=off";
        QTest::newRow("too many arguments") << Args{"reset", "now"} << 2 << "reset takes no arguments";
        QTest::newRow("no command") << Args{} << 2 << "no command given";
        QTest::newRow("selector matches nothing") << Args{"--device", "SN404", "on", "1"} << 3 << "no board matches 'SN404'";
        QTest::newRow("bad timeout") << Args{"--timeout", "soon", "status"} << 2 << "bad timeout 'soon'";
    }
    // Each row runs twice, first for the text on the error stream and then with --json for the
    // error object on standard output. Both must give the same status and the same message.
    void badInputWritesNothing()
    {
        QFETCH(Args, args);
        QFETCH(int, status);
        QFETCH(QString, said);
        Rig rig;
        const auto board = rig.attach(1)[0];
        QCOMPARE(rig.run(args), status);
        QVERIFY2(rig.said().contains(said), qPrintable(rig.said()));
        QVERIFY(board->device()->writes().empty());

        // Placed in front of the command, so that it is also valid for the row without arguments,
        // which must still fail for want of a command.
        args.prepend("--json");  // the same failure as JSON, and JSON only
        QCOMPARE(rig.run(args), status);
        const auto error = rig.json().object().value("error").toObject();
        // The table uses only statuses 2 and 3; a row with another status needs its code added
        // here.
        QCOMPARE(error.value("code").toString(), QString(status == 2 ? "usage" : "not_found"));
        QVERIFY(error.value("message").toString().contains(said));
    }

    // No board is attached: both options have to work without one and print to standard output.
    void helpAndVersion()
    {
        Rig rig;
        QCOMPARE(rig.run({"--help"}), 0);
        QVERIFY(rig.out.str().find("usage: vantrel16ctl") == 0);
        QCOMPARE(rig.run({"--version"}), 0);
        QVERIFY(rig.out.str().find("vantrel16ctl ") == 0);
    }

    // The two boards differ only in port and path, so the serial alone can't tell them apart.
    // Where the choice stays open the command has to fail with status 3, not take the first board.
    void selectorsPickOneOfTwoIdenticalBoards_data()
    {
        QTest::addColumn<Args>("args");
        QTest::addColumn<QString>("environment");
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("board");  // which got the command, -1 none
        QTest::newRow("no selector") << Args{"on", "1"} << QString() << 3 << -1;
        QTest::newRow("shared serial") << Args{"--device", "SAME", "on", "1"} << QString() << 3 << -1;
        // The id is the host name plus the port, with the dot of 1-1.2 turned into an underscore.
        QTest::newRow("id") << Args{"--device", "bench7_port_1-1_2", "on", "1"} << QString() << 0 << 1;
        QTest::newRow("port") << Args{"--device", "1-1.2", "on", "1"} << QString() << 0 << 1;
        QTest::newRow("path") << Args{"--device=virtual:0", "on", "1"} << QString() << 0 << 0;
        QTest::newRow("environment") << Args{"on", "1"} << "1-1.1" << 0 << 0;
        // Both selectors are valid and name different boards, which shows that the option wins.
        QTest::newRow("option over environment") << Args{"--device", "1-1.2", "on", "1"} << "1-1.1" << 0 << 1;
    }
    void selectorsPickOneOfTwoIdenticalBoards()
    {
        QFETCH(Args, args);
        QFETCH(QString, environment);
        QFETCH(int, status);
        QFETCH(int, board);
        Rig rig;
        const auto first = rig.backend.plug(quietBoard("SAME", "1-1.1"));
        const auto second = rig.backend.plug(quietBoard("SAME", "1-1.2"));
        // An empty cell means the variable is not set at all, which is not the same as set to an
        // empty text.
        const auto env = environment.isEmpty() ? std::nullopt : std::optional(environment.toStdString());
        QCOMPARE(rig.run(args, env), status);
        // Both boards are counted, so a command that reached the wrong one, or both, fails here.
        // Quiet boards are enough because "on" doesn't wait for a status report.
        QCOMPARE(first->writes().size(), std::size_t(board == 0 ? 1 : 0));
        QCOMPARE(second->writes().size(), std::size_t(board == 1 ? 1 : 0));
        if (status == 3) {  // the message lists the boards and how to choose
            QVERIFY(rig.said().contains("bench7_port_1-1_1  virtual:0  port 1-1.1  serial SAME"));
            QVERIFY(rig.said().contains("bench7_port_1-1_2"));
        }
    }

    void listShowsWhatIsNeededToChoose()
    {
        Rig rig;
        QCOMPARE(rig.run({"--json", "list"}), 0);
        // No board at all is an empty array and success, not an error.
        QCOMPARE(rig.json().array().size(), 0);

        rig.backend.plug(quietBoard("SN90", "3-2"));
        // Without a serial the id falls back to the port. A board that can't be opened is still
        // listed, with its access shown as denied, and the command still succeeds.
        const auto denied = rig.backend.plug(quietBoard("", "3-4"));
        denied->setOpenError(hid::OsError{EACCES, "Permission denied"});
        // Neither its ids nor its name are a board's, so it is missing from the plain list and
        // appears only with --all.
        rig.backend.plug({0x046D, 0xC077, "Mouse", "", {8, 0, 0}, "3-1"});
        QCOMPARE(rig.run({"--json", "list"}), 0);
        const auto boards = rig.json().array();
        QCOMPARE(boards.size(), 2);
        const QJsonObject expected{{"id", "SN90"}, {"path", "virtual:0"}, {"port", "3-2"}, {"serial", "SN90"},
                                   {"product", "Vantrel 16"}, {"vid", "0838"}, {"pid", "0538"}, {"board", true},
                                   {"access", "rw"}};
        QCOMPARE(boards[0].toObject(), expected);
        QCOMPARE(boards[1].toObject().value("id").toString(), QString("bench7_port_3-4"));
        QCOMPARE(boards[1].toObject().value("access").toString(), QString("denied"));

        QCOMPARE(rig.run({"list", "--all"}), 0);
        const QString table = QString::fromStdString(rig.out.str());
        QVERIFY2(table.startsWith("ID "), qPrintable(table));
        QVERIFY(table.contains("Mouse"));
        // The heading and three devices, one line each.
        QCOMPARE(table.count('\n'), 4);
    }

    void statusHumanAndJson()
    {
        Rig rig;
        auto& board = *rig.attach(1)[0];
        board.change([](sim::BoardModel& model) {
            // With the loop-back off, the inputs stay what the next line sets. 0x8101 has bits 0,
            // 8 and 15, which are inputs 1, 9 and 16; outputs and inputs then differ, so mixing
            // them up would show.
            model.setLoopback(false);
            model.setInputs(0x8101);
            model.apply(std::vector<std::uint8_t>{2, 0, 16});
        });
        QCOMPARE(rig.run({"status"}), 0);
        QCOMPARE(rig.out.str(), std::string("board SIM0001 (virtual:0)\n"
                                            "outputs 0x0010 on: 5\n"
                                            "inputs 0x8101 on: 1 9 16\n"));
        // The option is accepted after the command as well as before it.
        QCOMPARE(rig.run({"status", "--json"}), 0);
        const auto state = rig.json().object();
        QCOMPARE(state.value("id").toString(), QString("SIM0001"));
        QCOMPARE(state.value("path").toString(), QString("virtual:0"));
        QCOMPARE(state.value("outputs_mask").toInt(), 0x0010);
        QCOMPARE(state.value("inputs_mask").toInt(), 0x8101);
        const auto outputs = state.value("outputs").toArray();
        QCOMPARE(outputs.size(), 16);
        // The array counts from 0, so channel k is at k - 1 and input 16 is at index 15.
        for (int k = 1; k <= 16; ++k)
            QCOMPARE(outputs[k - 1].toBool(), k == 5);
        QVERIFY(state.value("inputs").toArray()[15].toBool());
    }

    // A quiet board never sends a report. Toggle fails like status because it has to know the
    // outputs before it can reverse one; a plain "on" would not need the report.
    void aSilentBoardTimesOut()
    {
        Rig rig;
        rig.backend.plug(quietBoard("SN1"));
        QCOMPARE(rig.run({"--timeout", "50", "status"}), 1);
        QVERIFY(rig.said().contains("sent no status report within 50 ms"));
        QCOMPARE(rig.run({"--json", "--timeout", "50", "toggle", "1"}), 1);
        QCOMPARE(rig.json().object().value("error").toObject().value("code").toString(), QString("timeout"));
    }

    void failuresOfTheBoardExitWithOne()
    {
        Rig rig;
        const auto board = rig.backend.plug(quietBoard("SN1"));
        board->setWriteFails(true);
        QCOMPARE(rig.run({"on", "1"}), 1);
        QVERIFY(rig.said().contains("writing to the board failed"));

        // The board still refuses writes, but opening comes first, so this failure is the one
        // reported, with a status of its own, 4.
        board->setOpenError(hid::OsError{EACCES, "Permission denied"});
        QCOMPARE(rig.run({"--json", "on", "1"}), 4);
        // Even with --json the advice goes to the error stream, while standard output carries only
        // the error object.
        QVERIFY(rig.said().contains("70-vantrel16.rules"));
        QVERIFY(rig.said().contains("vantrel16"));
        QCOMPARE(rig.json().object().value("error").toObject().value("code").toString(), QString("access_denied"));
    }

    // The tool runs on its own thread, and each step waits for the one before it to be seen. Its
    // status and output are read only after the join, when nothing writes to them any more.
    void watchPrintsChangesAndEndsWhenTheBoardGoes()
    {
        Rig rig;
        auto& board = *rig.attach(1)[0];
        int status = -1;
        std::thread watcher([&] { status = rig.run({"--json", "watch"}); });
        // If the output changed before the first report was read, the watch would see only the new
        // state and print one line less.
        QVERIFY(board.device()->waitUntilTaken(1, 5s));  // the first report is in
        board.onWrite(std::vector<std::uint8_t>{2, 0, 16});
        // The board may go only when the change has been read; otherwise the report could be lost
        // with it.
        QVERIFY(board.device()->waitUntilDelivered(5s));  // the change has been read
        rig.backend.detachBoard(board);
        watcher.join();
        QCOMPARE(status, 1);
        QVERIFY(rig.said().contains("board SIM0001 went away"));
        // The trailing newline is trimmed first, or split() would add an empty fourth piece.
        const auto lines = QByteArray::fromStdString(rig.out.str()).trimmed().split('\n');
        // The first state and the one change, however many reports came, then the failure.
        QVERIFY2(lines.size() == 3, rig.out.str().c_str());
        QCOMPARE(QJsonDocument::fromJson(lines[2]).object().value("error").toObject().value("code").toString(), QString("io"));
        QCOMPARE(QJsonDocument::fromJson(lines[0]).object().value("outputs_mask").toInt(), 0);
        const auto changed = QJsonDocument::fromJson(lines[1]).object();
        QCOMPARE(changed.value("outputs_mask").toInt(), 16);
        // UTC with milliseconds, as in 2001-02-03T04:05:06.007Z; the anchors allow nothing before
        // or after it.
        QVERIFY(QRegularExpression("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z$")
                    .match(changed.value("time").toString())
                    .hasMatch());
    }

    // Stopping is the normal end of a watch, so it gives 0. A pulse that is cut short gives 128
    // plus the signal number, as shells report it, but only after its outputs are off again. The
    // pulse lasts an hour, so it can't end by itself during the test.
    void stopSignalsEndWatchAndPulseAsTheyShould_data()
    {
        QTest::addColumn<Args>("args");
        QTest::addColumn<int>("signal");
        QTest::addColumn<int>("status");
        QTest::addColumn<Commands>("expected");
        QTest::newRow("Ctrl-C ends a watch") << Args{"watch"} << SIGINT << 0 << Commands{};
        QTest::newRow("SIGTERM during a pulse") << Args{"pulse", "2", "9", "--ms", "3600000"} << SIGTERM << 128 + SIGTERM
                                                << Commands{{2, 0, 2}, {2, 1, 0}, {3, 0, 2}, {3, 1, 0}};
        QTest::newRow("Ctrl-C during a pulse") << Args{"pulse", "1", "--ms", "3600000"} << SIGINT << 128 + SIGINT
                                               << Commands{{2, 0, 1}, {3, 0, 1}};
    }
    void stopSignalsEndWatchAndPulseAsTheyShould()
    {
        QFETCH(Args, args);
        QFETCH(int, signal);
        QFETCH(int, status);
        QFETCH(Commands, expected);
        Rig rig;
        auto& board = *rig.attach(1)[0];
        int got = -1;
        std::thread ctl([&] { got = rig.run(args); });
        // The command is under way: the pulse is on, or the watch has read a report.
        if (expected.isEmpty())
            QVERIFY(board.device()->waitUntilTaken(2, 5s));
        else
            QVERIFY(board.device()->waitForWrites(std::size_t(expected.size() / 2), 5s));
        // Raised only once all the outputs are on, so the stop falls into the wait between on and
        // off.
        rig.stop.raise(signal);
        ctl.join();
        QCOMPARE(got, status);
        QCOMPARE(commandsOf(*board.device()), expected);
    }

    // One second is one tick of 20 ms here. The third report is the first "elapsed", so waiting
    // for it means that one whole period has been counted. A quiet board will do, since the
    // countdown runs in the tool.
    void timerRunCountsDownAndTellsTheBoard()
    {
        Rig rig;
        const auto board = rig.backend.plug(quietBoard("SN1"));
        int status = -1;
        std::thread ctl([&] { status = rig.run({"--json", "timer", "run", "0:00:01"}); });
        // Period 1: shows 1, 0, then tells the board and shows 1 again; elapsed every 2 ticks.
        QVERIFY(board->waitForWrites(3, 10s));
        rig.stop.raise(SIGINT);
        ctl.join();
        QCOMPARE(status, 0);
        // The period is loaded before the timer is started, and "elapsed" follows when the count
        // has passed 0. The extra parentheses keep the commas of the list from splitting the
        // macro's arguments.
        QCOMPARE(commandsOf(*board), (Commands{{5, 0, 1}, {6, 0, 7}, {7, 0, 18}}));
        const auto lines = QByteArray::fromStdString(rig.out.str()).trimmed().split('\n');
        // Checked before the first three lines are taken, because mid() would quietly return
        // fewer.
        QVERIFY(lines.size() >= 3);
        QList<int> left;
        for (const auto& line : lines.mid(0, 3))
            left << QJsonDocument::fromJson(line).object().value("left").toInt();
        QCOMPARE(left, (QList<int>{1, 0, 1}));
    }
};

// A core application without a window system, so the tests also run where there is no display.
QTEST_GUILESS_MAIN(TestCtl)
#include "test_ctl.moc"
