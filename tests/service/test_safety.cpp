// The safety on its own, with a clock the tests move: trips on silence, longest on-times (also
// across a restart), and interlocks, in milliseconds of real time.
#include "service/hub/safety.h"

#include <QTemporaryDir>
#include <QTest>

#include <chrono>

using namespace service;
using namespace std::chrono_literals;

namespace {

// Holds the two clocks apart: deadlines are measured on `steady`, while `wall` gives the time of
// day that trip() reports. The wall side starts at midnight UTC, so a trip 30 s into a test reads
// 00:00:30.000Z.
struct FakeClock {
    std::chrono::steady_clock::time_point steady{std::chrono::hours(1000)};
    std::chrono::system_clock::time_point wall{std::chrono::sys_days{std::chrono::year{2026} / 12 / 16}};

    // The lambdas capture `this` and read the members at each call, so moving the fields moves the
    // time a running Safety sees. The FakeClock must therefore stay at its address for as long as
    // that Safety lives.
    SafetyClock clock()
    {
        return {[this] { return steady; }, [this] { return wall; }};
    }
};

// What the safety asked for, as the hub would have done it.
struct Sent {
    // An on that was held back for an interlock comes through releaseHeld(), other switching
    // through safetySwitch(). `released` keeps the two apart, so a test can tell which way a
    // switch took.
    std::string board;
    std::vector<board::Switch> switches;
    bool released = false;  // a held on let through
    // Lets QCOMPARE compare whole lists of calls. The order of the calls and of the switches
    // within a call counts too.
    bool operator==(const Sent&) const = default;
};

// Records what it is asked for and does nothing to any board. No report follows from a switch
// here, so a test that wants the board to show a change has to call report() itself.
class FakeHost : public SafetyHost {
public:
    void safetySwitch(const std::string& board, const std::vector<board::Switch>& switches, std::function<void(bool)> written) override
    {
        // The call is recorded at once but `written` is only stored, so a switch is on record as
        // asked for while its write still counts as open.
        sent.push_back({board, switches, false});
        if (written)
            pendingWrites.push_back(std::move(written));
    }
    // Noted as a single on with `released` set: output 1 let through on "motor" compares equal to
    // {"motor", {{1, true}}, true}.
    void releaseHeld(const std::string& board, int channel) override { sent.push_back({board, {{channel, true}}, true}); }
    void safetyChanged(const std::string& board) override { changed.push_back(board); }
    // Only the latest wish counts: each call replaces the one before, and an empty value means no
    // wake is wanted. advance() reads this to know where to stop.
    void wakeAt(std::optional<std::chrono::steady_clock::time_point> when) override { armed = when; }

    void writeAll(bool ok = true)
    {
        auto writes = std::move(pendingWrites);
        pendingWrites.clear();
        for (auto& write : writes)
            write(ok);
    }

    std::vector<Sent> sent;
    std::vector<std::string> changed;
    std::vector<std::function<void(bool)>> pendingWrites;
    std::optional<std::chrono::steady_clock::time_point> armed;
};

// Every channel set as `mask` has it: what a safe state sends.
std::vector<board::Switch> every(std::uint16_t mask)
{
    // The two masks differ in all 16 bits, so each channel appears in the result and not just
    // those that change. For 0x0005 that is outputs 1 and 3 on and the other fourteen off. The
    // cast is needed because ~ works on an int and would leave bits above the sixteenth set.
    return board::switchesBetween(static_cast<std::uint16_t>(~mask), mask);
}

}  // namespace

class TestSafety : public QObject {
    Q_OBJECT

    FakeClock time;
    FakeHost host;
    Config config;
    std::unique_ptr<OnSinceStore> store;
    // Declared last so that it is destroyed first: it was built with the host, the store and the
    // clock above and must not outlive them.
    std::unique_ptr<Safety> safety;

    // Also stands for a restart of the service: called again with the same directory, the new
    // Safety finds what the old one stored. It knows no boards at that point, so boardArrived()
    // and report() have to follow. Settings in `config` are made before this call.
    void start(std::string directory = {})
    {
        // The old Safety goes before the store it was given is replaced on the next line,
        // otherwise it would be left with a reference to a destroyed object.
        safety.reset();
        store = std::make_unique<OnSinceStore>(std::move(directory));
        safety = std::make_unique<Safety>(config, host, *store, time.clock());
    }
    // Moves the clock, waking the safety whenever it asked to be.
    void advance(std::chrono::milliseconds by)
    {
        // The target is fixed before the loop, because `time.steady` moves with each wake.
        const auto until = time.steady + by;
        // Stops at each armed time up to and including the target, so several deadlines within one
        // call are each handled at their own instant. wake() has to clear the armed time or move
        // it on, or this loop does not end.
        while (host.armed && *host.armed <= until) {
            // Taken before `steady` is moved, since the wall clock has to advance by the same
            // amount.
            const auto step = *host.armed - time.steady;
            time.steady = *host.armed;
            // The cast is explicit because the system clock may tick more coarsely than the steady
            // one, and then the conversion is not implicit.
            time.wall += std::chrono::duration_cast<std::chrono::system_clock::duration>(step);
            safety->wake();
        }
        // What is left after the last wake, or the whole step if nothing was armed.
        time.wall += std::chrono::duration_cast<std::chrono::system_clock::duration>(until - time.steady);
        time.steady = until;
    }
    static BoardSafety safeOnSilence(std::uint16_t safeState)
    {
        BoardSafety s;
        s.onSilence = SilencePolicy::Safe;
        s.safeState = safeState;
        return s;
    }
    static BoardSafety interlocked(std::uint16_t group, std::chrono::milliseconds gap)
    {
        BoardSafety s;
        // One group, given as a mask of outputs: 0x0003 means outputs 1 and 2 exclude each other.
        s.interlocks = {group};
        s.interlockGap = gap;
        return s;
    }

private slots:
    void init()
    {
        // Qt Test runs init() before each test function and each data row. The members are
        // assigned and not rebuilt, so their addresses hold, and cleanup() has already destroyed
        // the Safety that used them.
        time = {};
        host = {};
        config = {};
    }
    void cleanup() { safety.reset(); }

    // A timeout of 0 s switches that watch off. `silentMs` is the moment the trip is due, which
    // with both watches on is the earlier of the two.
    void silenceTripsTheBoardsThatAskAndNothingSwitchesBackOn_data()
    {
        QTest::addColumn<int>("heartbeatSeconds");
        QTest::addColumn<int>("brokerSeconds");
        QTest::addColumn<bool>("brokerEverConnected");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<int>("silentMs");
        QTest::newRow("heartbeat") << 30 << 0 << true << "heartbeat" << 30'000;
        QTest::newRow("broker lost") << 0 << 60 << true << "broker" << 60'000;
        // With no connection at all the 60 s count from the start, so the trip falls at the same
        // moment as in the row above.
        QTest::newRow("broker never reached") << 0 << 60 << false << "broker" << 60'000;
        QTest::newRow("heartbeat first of both") << 30 << 60 << true << "heartbeat" << 30'000;
    }
    void silenceTripsTheBoardsThatAskAndNothingSwitchesBackOn()
    {
        QFETCH(int, heartbeatSeconds);
        QFETCH(int, brokerSeconds);
        QFETCH(bool, brokerEverConnected);
        QFETCH(QString, reason);
        QFETCH(int, silentMs);
        // Both timeouts have to be in the configuration before start() builds the Safety from it.
        config.safety.heartbeatTimeout = std::chrono::seconds(heartbeatSeconds);
        config.safety.brokerTimeout = std::chrono::seconds(brokerSeconds);
        start();
        const auto valve = safeOnSilence(0x0005);
        safety->boardArrived("valve", &valve);
        safety->boardArrived("lamp", nullptr);  // keeps its outputs
        // Outputs 5 to 8 are on, which matches the safe state 0x0005 in no bit that is set, so the
        // switch to the safe state is a real change.
        safety->report("valve", 0x00F0);
        safety->report("lamp", 0x00F0);
        if (brokerEverConnected) {
            // Connected and lost at the same instant, so the broker's silence starts at the
            // beginning of the test, as it does when it was never reached.
            safety->brokerConnected(true);
            safety->brokerConnected(false);
        }

        // One millisecond short of the limit nothing may have happened; the next one must trip.
        // Together they pin the limit to the millisecond.
        advance(std::chrono::milliseconds(silentMs - 1));
        QVERIFY(host.sent.empty());
        QVERIFY(!safety->trip("valve").tripped);
        advance(1ms);
        // Comparing the whole list also shows that "lamp", which arrived without settings, was
        // sent nothing.
        QCOMPARE(host.sent, (std::vector<Sent>{{"valve", every(0x0005)}}));
        const auto trip = safety->trip("valve");
        QVERIFY(trip.tripped);
        QCOMPARE(QString::fromStdString(trip.reason), reason);
        QCOMPARE(trip.since, std::string(silentMs == 30'000 ? "2026-12-16T00:00:30.000Z" : "2026-12-16T00:01:00.000Z"));
        QVERIFY(!safety->trip("lamp").tripped);
        // A trip that is not announced, or announced twice, would show up here.
        QCOMPARE(host.changed, std::vector<std::string>{"valve"});

        // A board that arrives while silent goes to its safe state too.
        safety->boardDeparted("valve");
        // No report is needed for this: arriving during a trip is enough to be sent the safe
        // state.
        safety->boardArrived("valve", &valve);
        QCOMPARE(host.sent.size(), std::size_t(2));
        QCOMPARE(host.sent.back(), (Sent{"valve", every(0x0005)}));

        // In the row with both timeouts the broker's 60 s also run out during these ten minutes,
        // and that must not send the safe state again.
        advance(10min);  // the trip is told once, and the safe state sent once
        QCOMPARE(host.sent.size(), std::size_t(2));

        // Each watch that is switched on has to be satisfied before the trip ends, so the row with
        // both needs the heartbeat and the broker.
        if (heartbeatSeconds > 0)
            safety->heartbeat();
        if (brokerSeconds > 0)
            safety->brokerConnected(true);
        QVERIFY(!safety->trip("valve").tripped);
        QCOMPARE(host.sent.size(), std::size_t(2));  // nothing switches back on
        QCOMPARE(host.changed.back(), std::string("valve"));
    }

    void aHeartbeatDoesNotEndATripWhileTheBrokerIsStillAway()
    {
        config.safety.heartbeatTimeout = 30s;
        config.safety.brokerTimeout = 60s;
        start();
        const auto valve = safeOnSilence(0);
        safety->boardArrived("valve", &valve);
        safety->brokerConnected(true);
        safety->brokerConnected(false);
        // Heartbeats at 20 s and 40 s keep their own silence below 30 s, while the broker's runs
        // on to 60 s. That leaves the broker as the only possible reason for the trip.
        advance(20s);
        safety->heartbeat();  // through HTTP
        advance(20s);
        safety->heartbeat();
        advance(20s);
        QCOMPARE(safety->trip("valve").reason, std::string("broker"));
        safety->heartbeat();
        QVERIFY(safety->trip("valve").tripped);
        safety->brokerConnected(true);
        QVERIFY(!safety->trip("valve").tripped);
        // The last heartbeat came at 60 s, just before the broker returned, so at 90 s its 30 s
        // are up. The broker is connected and cannot be the cause.
        advance(30s);  // no heartbeat since
        QCOMPARE(safety->trip("valve").reason, std::string("heartbeat"));
    }

    void anOutputGoesOffAtItsLongestOnTimeWhoeverSwitchedIt()
    {
        start();
        BoardSafety pump;
        // Index 2 is output 3, bit 0x0004 in the reports and channel 3 in the switches sent.
        pump.maxOn[2] = 600'000ms;
        safety->boardArrived("pump", &pump);
        safety->report("pump", 0x0000);
        // Five seconds with the output off, to show that the on-time counts from the report that
        // first shows it on and not from the board's arrival.
        advance(5s);
        safety->report("pump", 0x0004);  // switched on by another program
        advance(599'999ms);
        // The same state reported again must not restart the count, or a board that reports
        // regularly would not reach its limit.
        safety->report("pump", 0x0004);
        QVERIFY(host.sent.empty());
        advance(1ms);
        QCOMPARE(host.sent, (std::vector<Sent>{{"pump", {{3, false}}}}));
        advance(1s);  // the board still shows it on: again
        QCOMPARE(host.sent.size(), std::size_t(2));
        // A report that shows the output off ends the repeats: a whole hour then adds nothing.
        safety->report("pump", 0x0000);
        advance(1h);
        QCOMPARE(host.sent.size(), std::size_t(2));

        // Switched on again: a full period anew.
        safety->report("pump", 0x0004);
        advance(599'999ms);
        QCOMPARE(host.sent.size(), std::size_t(2));
        advance(1ms);
        QCOMPARE(host.sent.size(), std::size_t(3));
    }

    void aRestartDoesNotGiveAFreshOnTime()
    {
        QTemporaryDir state;
        // The directory is shared by the three starts in this test; it is what carries the on-time
        // from one Safety to the next.
        start(state.path().toStdString());
        BoardSafety pump;
        pump.maxOn[2] = 600'000ms;
        safety->boardArrived("pump", &pump);
        safety->report("pump", 0x0004);
        advance(400s);

        // The service stops, and starts again 10 s later.
        time.wall += 10s;
        // Both clocks are moved by hand and not through advance(), so the old Safety is not woken
        // during the time the service is meant to be down.
        time.steady += 10s;
        start(state.path().toStdString());
        safety->boardArrived("pump", &pump);
        safety->report("pump", 0x0004);
        // 400 s before the stop and 10 s while it was down leave 190 s of the 600 s. The off is
        // due one millisecond after this.
        advance(189'999ms);
        QVERIFY(host.sent.empty());
        advance(1ms);
        QCOMPARE(host.sent, (std::vector<Sent>{{"pump", {{3, false}}}}));

        // Once seen off, the time kept is gone: the next on counts from its own start.
        safety->report("pump", 0x0000);
        start(state.path().toStdString());
        safety->boardArrived("pump", &pump);
        safety->report("pump", 0x0004);
        // Had the old start time been kept, the limit would have passed long ago and a second off
        // would be recorded here.
        advance(599'999ms);
        QCOMPARE(host.sent.size(), std::size_t(1));
    }

    void anInterlockedOnWaitsForTheOthersOffThenTheGap()
    {
        start();
        const auto motor = interlocked(0x0003, 100ms);
        safety->boardArrived("motor", &motor);
        safety->report("motor", 0x0002);  // turning one way
        // admit() answers with what may be written now, here the off of output 2, and a ticket for
        // that write. The on of output 1 is held and comes later through releaseHeld().
        const auto admitted = safety->admit("motor", {{1, true}});
        QVERIFY(!admitted.refused);
        QCOMPARE(admitted.now, (std::vector<board::Switch>{{2, false}}));
        safety->report("motor", 0x0000);  // a report from before the off was written proves nothing
        // Only after this call for the ticket do reports count as proof. The second that follows
        // is ten times the gap and still releases nothing, as no report has come since.
        safety->written("motor", admitted.ticket, true);
        advance(1s);
        QVERIFY(host.sent.empty());
        // The first report after the write that shows the group off, and the start of the 100 ms
        // gap.
        safety->report("motor", 0x0000);
        advance(99ms);
        QVERIFY(host.sent.empty());
        advance(1ms);
        QCOMPARE(host.sent, (std::vector<Sent>{{"motor", {{1, true}}, true}}));

        // The other way at once: no off is needed, the gap counts from the report that showed them all off.
        safety->report("motor", 0x0001);
        const auto back = safety->admit("motor", {{2, true}});
        QCOMPARE(back.now, (std::vector<board::Switch>{{1, false}}));
        safety->written("motor", back.ticket, true);
        safety->report("motor", 0x0000);
        advance(50ms);
        // An off for the output whose on is held cancels that on. The off itself is still passed
        // on to be written, and after the gap nothing is released.
        const auto again = safety->admit("motor", {{2, false}});  // changed its mind
        QCOMPARE(again.now, (std::vector<board::Switch>{{2, false}}));
        advance(1s);
        QCOMPARE(host.sent.size(), std::size_t(1));
        // The group has been off since the report 50 ms plus 1 s ago, more than the 100 ms gap, so
        // the on is given back at once and not held.
        const auto late = safety->admit("motor", {{1, true}});  // 1.05 s after the group went off
        QCOMPARE(late.now, (std::vector<board::Switch>{{1, true}}));
    }

    void anInterlockedOnIsDroppedWhenTheOthersCannotBeSwitchedOff_data()
    {
        QTest::addColumn<bool>("writeFails");
        QTest::newRow("write failed") << true;
        QTest::newRow("never shown off") << false;
    }
    void anInterlockedOnIsDroppedWhenTheOthersCannotBeSwitchedOff()
    {
        QFETCH(bool, writeFails);
        start();
        const auto motor = interlocked(0x0003, 100ms);
        safety->boardArrived("motor", &motor);
        // No report yet: the other output may be on.
        const auto admitted = safety->admit("motor", {{1, true}});
        // With no report the state of output 2 is unknown, and it is treated as on: an off goes
        // out first.
        QCOMPARE(admitted.now, (std::vector<board::Switch>{{2, false}}));
        safety->written("motor", admitted.ticket, !writeFails);
        // Output 2 still shows on. In one row the write failed, in the other it succeeded without
        // effect; in both the held on must not come out later, even after an hour.
        safety->report("motor", 0x0002);
        advance(1h);
        QVERIFY(host.sent.empty());
    }

    void twoOfAGroupAreNeverOnTogether()
    {
        start();
        BoardSafety motors;
        motors.interlocks = {0x0003, 0x0030};
        safety->boardArrived("m", &motors);
        safety->report("m", 0x0000);
        // Output 5 alone would be allowed, but the request is refused as a whole: `now` stays
        // empty, so no part of it is carried out.
        const auto both = safety->admit("m", {{1, true}, {2, true}, {5, true}});
        QVERIFY(both.refused.kind == board::Failure::Kind::Interlocked);
        QCOMPARE(both.refused.message, std::string("board m: outputs 1, 2 are interlocked: switch on one of them at a time"));
        QVERIFY(both.now.empty());
        // A result that tests true is a refusal. 0x0030 holds outputs 5 and 6 of one group; 0x0011
        // holds 1 and 5, which are in different groups.
        QVERIFY(safety->checkMask("m", 0x0030));
        QVERIFY(!safety->checkMask("m", 0x0011));
        // One output from each group and one in neither. The last report showed them all off, so
        // nothing has to be held.
        QCOMPARE(safety->admit("m", {{1, true}, {5, true}, {7, true}}).now,
                 (std::vector<board::Switch>{{1, true}, {5, true}, {7, true}}));

        // Another program switched both on: the whole group goes off, once.
        safety->report("m", 0x0033);
        // One call for each group, in the order they are configured. The same report again, below,
        // must not send them a second time.
        QCOMPARE(host.sent, (std::vector<Sent>{{"m", {{1, false}, {2, false}}}, {"m", {{5, false}, {6, false}}}}));
        safety->report("m", 0x0033);
        QCOMPARE(host.sent.size(), std::size_t(2));
    }
};

// No application object is needed: time comes from the FakeClock and nothing here waits for an
// event loop.
QTEST_APPLESS_MAIN(TestSafety)
#include "test_safety.moc"
