/*
 * Tests the timer window: checking the three time fields, loading and starting the board's
 * countdown, and the window's own one-second countdown beside it. A start turns the fields into
 * seconds, stores them in the globals TimerPreset and TimerCount and sends a load and a start
 * command; a tick then shows TimerCount and counts it down, or reloads it from TimerPreset at
 * zero. The globals are shared by every timer window, so the rig clears them first. Ticks are
 * mostly made by calling Timer1Timer() directly, which spares the tests the real seconds.
 */
#include "tests/support/window_rig.h"
#include "ui/timer/U_Timer16.h"
#include "ui/widgets/integer_edit.h"

#include <QTimer>

using namespace testing;

Q_DECLARE_METATYPE(Bytes)

namespace {

// Adds a plugged board and one timer window to the main window's rig. The base class is built
// first and destroyed last, so the message recorder handed to the timer window outlives it.
struct TimerRig : WindowRig {
    std::shared_ptr<hid::VirtualDevice> board;
    std::unique_ptr<TTimer16> timer = std::make_unique<TTimer16>(messages);

    TimerRig()
    {
        // The countdown lives in globals that survive from test to test, so they are reset before
        // anything reads them.
        TimerCount = 0;
        TimerPreset = 0;
        board = plug({theBoard()})[0];
    }
    // Edit1 to Edit3 are hours, minutes and seconds. A null window stands for the rig's own; tests
    // with a second window pass it here.
    QLineEdit* edit(int k, TTimer16* on = nullptr) const
    {
        return (on ? on : timer.get())->findChild<QLineEdit*>(QStringLiteral("Edit%1").arg(k));
    }
    void enter(const QString& h, const QString& m, const QString& s) const
    {
        // setText() does not go through key handling, so the rows can place signs, letters and
        // blanks in the fields.
        edit(1)->setText(h);
        edit(2)->setText(m);
        edit(3)->setText(s);
    }
    QStringList shown(TTimer16* on = nullptr) const
    {
        return {edit(1, on)->text(), edit(2, on)->text(), edit(3, on)->text()};
    }
    void click(const char* name, TTimer16* on = nullptr) const
    {
        QTest::mouseClick((on ? on : timer.get())->findChild<QAbstractButton*>(QString::fromLatin1(name)),
                          Qt::LeftButton);
    }
};

}  // namespace

class TestTimerWindow : public QObject {
    Q_OBJECT
private slots:
    void badEntriesAreRefused_data()
    {
        QTest::addColumn<QString>("hours");
        QTest::addColumn<QString>("minutes");
        QTest::addColumn<QString>("seconds");
        QTest::addColumn<QString>("message");
        const QString invalid = QStringLiteral(" Введено неверное значение ");
        QTest::newRow("19 h") << "19" << "0" << "0" << invalid;
        QTest::newRow("60 min") << "0" << "60" << "0" << invalid;
        QTest::newRow("60 s") << "0" << "0" << "60" << invalid;
        // "-1" is a well-formed integer, so it fails on range and gets the range message, not the
        // conversion one.
        QTest::newRow("negative") << "-1" << "0" << "0" << invalid;
        // 18 * 3600 + 12 * 60 + 16 = 65536, one more than the two bytes of the load command can
        // carry.
        QTest::newRow("beyond 16 bits") << "18" << "12" << "16" << invalid;
        // Each field is within its own limit, but the sum is 68399 s, so the total has to be
        // checked as well.
        QTest::newRow("18 h 59 min 59 s") << "18" << "59" << "59" << invalid;
        QTest::newRow("empty") << "0" << "" << "0" << "'' is not a valid integer value";
        QTest::newRow("trailing blank") << "0" << "0" << "5 " << "'5 ' is not a valid integer value";
        QTest::newRow("sign only") << "+" << "0" << "0" << "'+' is not a valid integer value";
        QTest::newRow("beyond 32 bits") << "0" << "0" << "99999999999" << "'99999999999' is not a valid integer value";
        QTest::newRow("hex") << "$10" << "0" << "0" << "'$10' is not a valid integer value";
        // The hours are converted and checked before the minutes are looked at: 19 is refused
        // first and the "x" never gets its own message.
        QTest::newRow("first fault ends the check") << "19" << "x" << "0" << invalid;
    }
    void badEntriesAreRefused()
    {
        QFETCH(QString, hours);
        QFETCH(QString, minutes);
        QFETCH(QString, seconds);
        QFETCH(QString, message);
        TimerRig rig;
        // Values that no row would produce, so that a refused start which still touched the
        // globals would show up.
        TimerCount = 42;
        TimerPreset = 50;
        rig.enter(hours, minutes, seconds);
        rig.click("StartBtn");
        QCOMPARE(rig.messages.shown, QStringList{message});
        QVERIFY(rig.writes(*rig.board).empty());
        QCOMPARE(TimerCount, 42);
        QCOMPARE(TimerPreset, 50);
        QVERIFY(!rig.timer->Timer1->isActive());
    }

    void startLoadsAndStartsTheBoard_data()
    {
        QTest::addColumn<QString>("hours");
        QTest::addColumn<QString>("minutes");
        QTest::addColumn<QString>("seconds");
        QTest::addColumn<Bytes>("load");
        // 3661 s = 14 * 256 + 77: the load command carries the seconds with the high byte first.
        QTest::newRow("1 h 1 min 1 s") << "1" << "1" << "1" << Bytes{5, 14, 77};
        QTest::newRow("18 h") << "18" << "0" << "0" << Bytes{5, 253, 32};
        // 18 h 12 min 15 s is 65535 s, the largest accepted time, and fills both bytes.
        QTest::newRow("longest") << "18" << "12" << "15" << Bytes{5, 255, 255};
        // Leading blanks and a plus sign are accepted, while a trailing blank is refused above.
        // Blanks matter because the countdown itself writes seconds as " 1".
        QTest::newRow("blanks and sign") << "  +1" << "0" << " 1" << Bytes{5, 14, 17};
        QTest::newRow("zero") << "0" << "0" << "0" << Bytes{5, 0, 0};
    }
    void startLoadsAndStartsTheBoard()
    {
        QFETCH(QString, hours);
        QFETCH(QString, minutes);
        QFETCH(QString, seconds);
        QFETCH(Bytes, load);
        TimerRig rig;
        rig.enter(hours, minutes, seconds);
        rig.click("StartBtn");
        QVERIFY(rig.messages.shown.isEmpty());
        // The load has to reach the board before the start command, otherwise it would start with
        // the previous time.
        QCOMPARE(rig.commands(*rig.board), (QList<Bytes>{load, {6, 0, 7}}));
        QCOMPARE(TimerCount, TimerPreset);
        QCOMPARE(TimerCount, load[1] * 256 + load[2]);
        QVERIFY(rig.timer->Timer1->isActive());
        QCOMPARE(rig.timer->Timer1->interval(), 1000);
    }

    void ticksCountDownReloadAndTellTheBoard()
    {
        TimerRig rig;
        rig.enter("1", "0", "2");  // 3602 s
        rig.click("StartBtn");
        const auto sentAfterStart = rig.writes(*rig.board).size();
        rig.timer->Timer1Timer();
        // A tick shows the count before lowering it, so the first one still shows 3602 s. Seconds
        // are padded to two places with a blank; hours and minutes are not.
        QCOMPARE(rig.shown(), (QStringList{"1", "0", " 2"}));
        rig.timer->Timer1Timer();
        rig.timer->Timer1Timer();
        QCOMPARE(rig.shown(), (QStringList{"1", "0", " 0"}));
        rig.timer->Timer1Timer();
        QCOMPARE(rig.shown(), (QStringList{"0", "59", "59"}));
        // The fourth tick showed 3599 and left 3598. None of these ticks sent anything to the
        // board.
        QCOMPARE(TimerCount, 3598);
        QCOMPARE(rig.writes(*rig.board).size(), sentAfterStart);

        TimerCount = 0;  // the last tick of the period
        rig.timer->Timer1Timer();
        QCOMPARE(rig.shown(), (QStringList{"0", "0", " 0"}));
        // The tick that finds zero shows it, reloads the preset, sends the elapsed command and
        // lets the timer run on.
        QCOMPARE(TimerCount, 3602);
        QVERIFY(rig.timer->Timer1->isActive());
        QCOMPARE(rig.commands(*rig.board).last(), (Bytes{7, 0, 18}));
    }

    void elapsedGoesOutEveryPeriodPlusOneTicks()
    {
        TimerRig rig;
        rig.enter("0", "0", "2");
        rig.click("StartBtn");
        QStringList seconds;
        QList<int> elapsedAtTick;
        for (int tick = 1; tick <= 6; ++tick) {
            const auto before = rig.writes(*rig.board).size();
            rig.timer->Timer1Timer();
            seconds << rig.edit(3)->text();
            if (rig.writes(*rig.board).size() > before)
                elapsedAtTick << tick;
        }
        QCOMPARE(seconds, (QStringList{" 2", " 1", " 0", " 2", " 1", " 0"}));
        // With a preset of 2 the ticks show 2, 1 and 0, and the command goes out on the one
        // showing 0. A period therefore takes preset + 1 ticks.
        QCOMPARE(elapsedAtTick, (QList<int>{3, 6}));
    }

    void zeroPeriodElapsesOnEveryTick()
    {
        TimerRig rig;
        rig.click("StartBtn");  // the fields start at 0
        for (int tick = 0; tick < 3; ++tick) {
            rig.timer->Timer1Timer();
            QCOMPARE(rig.shown(), (QStringList{"0", "0", " 0"}));
        }
        // The first two commands are the load and the start, so mid(2) leaves those sent by the
        // ticks: one each, since the reload puts the count back to zero.
        QCOMPARE(rig.commands(*rig.board).mid(2), (QList<Bytes>{{7, 0, 18}, {7, 0, 18}, {7, 0, 18}}));
    }

    void startWhileRunningTakesTheRemainingTimeAndKeepsTheRhythm()
    {
        TimerRig rig;
        // A long, precise interval, so that the time already run stands out however slow the
        // machine is (a coarse timer may move its tick by a few per cent).
        rig.timer->Timer1->setTimerType(Qt::PreciseTimer);
        // Start has to keep this interval; the remaining time is compared against it below.
        rig.timer->Timer1->setInterval(60000);
        rig.enter("0", "1", "0");
        rig.click("StartBtn");
        for (int i = 0; i < 6; ++i)
            rig.timer->Timer1Timer();  // the fields now show 55 s
        // Uses up part of the interval, so that a restarted timer would show clearly more time
        // left than the value read next.
        QTest::qWait(300);
        const int remaining = rig.timer->Timer1->remainingTime();
        rig.click("StartBtn");
        // Start reads the fields again, and the countdown has written 55 into them. The new
        // preset, and with it each later period, is 55 s instead of 60.
        QCOMPARE(TimerPreset, 55);
        QCOMPARE(rig.commands(*rig.board).mid(2), (QList<Bytes>{{5, 0, 55}, {6, 0, 7}}));
        // Not restarted: the running tick keeps its place (a restart would put it a whole interval away).
        QVERIFY(rig.timer->Timer1->isActive());
        QVERIFY2(rig.timer->Timer1->remainingTime() <= remaining, qPrintable(QString::number(rig.timer->Timer1->remainingTime())));
    }

    void stopTellsTheBoardAndTheCountdownRunsOn()
    {
        TimerRig rig;
        rig.enter("0", "0", "9");
        rig.click("StartBtn");
        rig.click("StopBtn");
        QCOMPARE(rig.commands(*rig.board).last(), (Bytes{4, 0, 12}));
        // Stopping concerns the board alone. The window's countdown goes on, even after the window
        // is closed below.
        QVERIFY(rig.timer->Timer1->isActive());
        rig.timer->close();  // hidden, still counting
        QVERIFY(!rig.timer->isVisible());
        QVERIFY(rig.timer->Timer1->isActive());
    }

    void exitEndsThisWindowsCountdownAndHidesItSendingNothing()
    {
        TimerRig rig;
        TTimer16 other(rig.messages);
        rig.timer->show();
        rig.enter("0", "0", "9");
        rig.click("StartBtn");
        // The other window's fields hold zero, so its start also sets the shared count to zero;
        // the test cares only about which timers run.
        rig.click("StartBtn", &other);
        const auto sentBefore = rig.writes(*rig.board).size();
        rig.click("Button1");
        QVERIFY(!rig.timer->isVisible());
        QVERIFY(!rig.timer->Timer1->isActive());
        QVERIFY(other.Timer1->isActive());  // other windows count on
        rig.click("WriteBtn");  // inert
        QCOMPARE(rig.writes(*rig.board).size(), sentBefore);
    }

    void windowsShareOneCountdown()
    {
        TimerRig rig;
        TTimer16 other(rig.messages);
        rig.enter("0", "0", "5");
        rig.click("StartBtn");
        rig.timer->Timer1Timer();  // shows 5, count 4
        // The second window picks up the count the first one left, so two running windows count
        // down twice as fast.
        other.Timer1Timer();       // shows 4, count 3
        QCOMPARE(rig.shown(&other), (QStringList{"0", "0", " 4"}));
        QCOMPARE(TimerCount, 3);
    }

    void countdownRunsWithoutADevice()
    {
        TimerRig rig;
        // Without the board the start commands have no target, yet the countdown has to start and
        // run as usual.
        rig.unplug(rig.board);
        rig.enter("0", "0", "3");
        rig.click("StartBtn");
        QVERIFY(rig.timer->Timer1->isActive());
        rig.timer->Timer1Timer();
        QCOMPARE(TimerCount, 2);
    }
};

QTEST_MAIN(TestTimerWindow)
#include "test_timer_window.moc"
