/*
 * Drives a HidDeviceController over a virtual backend whose boards can be plugged, fed, stalled
 * and made to fail at will. A test usually plugs a board, lets the event loop run until the scan
 * has signalled deviceChange, and only then checks the device out, since index 0 exists only after
 * that scan. Signals and write results are awaited through the event loop, while reads and writes
 * happen on other threads. The virtual device's own counters (handles open, entries taken, writes
 * stalled) therefore show how far those threads have come, and the tests poll them rather than
 * assume a moment.
 */
#include "core/virtual_backend.h"
#include "hid/hid_device_controller.h"
#include "hid/hotplug_monitor.h"

#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <cerrno>

using namespace hid;
using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

Q_DECLARE_METATYPE(hid::WriteResult)

namespace {

// Boards made here share every field but the product string, serial number included, so a test
// that must tell two apart passes a product name. Other checks rely on the 65-byte lengths: an
// output report length of 65, and 64 payload bytes after the report id.
VirtualDevice::Identity board(const std::string& product = "Vantrel 16")
{
    return {0x0838, 0x0538, product, "SN1", {65, 65, 0}, {}};
}

// A controller on one virtual backend, with short read timeouts so that readers wind down fast.
struct Rig {
    // Declared before the spy that watches it, so it is constructed first and destroyed last.
    HidDeviceController controller;
    // Borrowed: ownership passes to the controller in the constructor, so this must not be used
    // once the Rig is gone.
    VirtualBackend* backend = nullptr;
    // Connected before a backend is added, so the very first signal is counted too.
    QSignalSpy changes{&controller, &HidDeviceController::deviceChange};

    // The delay is the reader's pause after a failed read. Only the tests about read errors pass
    // their own: 10 s to make a pause visible, 0 ms to take it away.
    explicit Rig(std::chrono::milliseconds retryDelay = 1000ms)
    {
        auto owned = std::make_unique<VirtualBackend>();
        // Taken before the move, which leaves `owned` null.
        backend = owned.get();
        controller.addBackend(std::move(owned));
        controller.setReaderTiming({20, retryDelay});
    }
};

}  // namespace

class TestDeviceController : public QObject {
    Q_OBJECT
private slots:
    void firstScanRunsFromTheEventLoopAndOnlyAChangeSignals()
    {
        Rig rig;
        rig.backend->plug(board());
        QCOMPARE(rig.changes.count(), 0);  // nothing before the loop runs
        QTRY_COMPARE(rig.changes.count(), 1);
        rig.controller.scan();
        rig.controller.scan();
        QCOMPARE(rig.changes.count(), 1);
    }

    void noDevicesNeverSignal()
    {
        Rig rig;
        // wait() returns false when the time runs out without a signal. The 200 ms let the first
        // scan run, and finding nothing must not count as a change.
        QVERIFY(!rig.changes.wait(200));
        rig.controller.scan();
        QCOMPARE(rig.changes.count(), 0);
    }

    void plugAndUnplugEachSignalOnceAndBurstsCoalesce()
    {
        Rig rig;
        const auto first = rig.backend->plug(board());
        QTRY_COMPARE(rig.changes.count(), 1);
        rig.backend->unplug(first);
        QTRY_COMPARE(rig.changes.count(), 2);
        QCOMPARE(rig.controller.deviceCount(), 0);

        // The loop never returns to the event loop, so one scan finds all five boards: the count
        // goes from 2 to 3, not to 7.
        for (int i = 0; i < 5; ++i)
            rig.backend->plug(board());
        QTRY_COMPARE(rig.controller.deviceCount(), 5);
        QCOMPARE(rig.changes.count(), 3);
    }

    void eachScanSaysWhatArrivedAndWhatLeftBeforeTheChange()
    {
        Rig rig;
        QStringList heard;
        QList<HidDevice*> arrivedDevices;
        QObject scope;
        connect(&rig.controller, &HidDeviceController::deviceArrived, &scope, [&](HidDevice* device) {
            heard << "+" + device->productString();
            arrivedDevices << device;
        });
        connect(&rig.controller, &HidDeviceController::deviceDeparted, &scope,
                [&](HidDevice* device) { heard << "-" + device->productString(); });
        connect(&rig.controller, &HidDeviceController::deviceChange, &scope, [&] { heard << "change"; });

        // Both boards are plugged before the event loop runs, so a single scan reports them: two
        // arrivals, then one change.
        const auto a = rig.backend->plug(board("A"));
        rig.backend->plug(board("B"));
        QTRY_COMPARE(heard, (QStringList{"+A", "+B", "change"}));

        // A device that stays is the same object; one that comes back at its path is a new one.
        HidDevice* firstA = arrivedDevices.first();
        auto ref = rig.controller.checkOut(*firstA);
        QVERIFY(ref);
        QVERIFY(!rig.controller.checkOut(*firstA));  // one check-out at a time
        rig.backend->unplug(a);
        // The old path is passed explicitly, so that only the object's identity can show that this
        // is another plug.
        rig.backend->plug(board("A"), a->path());
        // Three entries from the first scan plus three from this one. mid(3) skips the first three
        // and leaves the departure, the arrival and the closing change, in that order.
        QTRY_COMPARE(heard.size(), 6);
        QCOMPARE(heard.mid(3), (QStringList{"-A", "+A", "change"}));
        // Comparing addresses is sound because `ref` still holds the departed object, so the new
        // one cannot have been allocated in its place.
        QVERIFY(arrivedDevices.last() != firstA);
        QVERIFY(!ref->isPresent());
    }

    void enumerationVisitsInOrderStopsEarlyAndClosesWhatWasNotCheckedOut()
    {
        Rig rig;
        const auto a = rig.backend->plug(board("A"));
        const auto b = rig.backend->plug(board("B"));
        const auto c = rig.backend->plug(board("C"));
        QTRY_COMPARE(rig.changes.count(), 1);

        QStringList seen;
        QList<int> indices;
        // Returning false ends the visit: index 0 gives true and goes on, index 1 gives false, so
        // B is still visited and C is not.
        rig.controller.enumerate([&](HidDevice& device, int index) {
            seen << device.productString();
            indices << index;
            device.write(Bytes{2, 0, 1});  // opens it
            return index < 1;
        });
        QCOMPARE(seen, (QStringList{"A", "B"}));
        QCOMPARE(indices, (QList<int>{0, 1}));
        // Their writers close the handles on their own threads, once their write is done.
        QTRY_COMPARE(a->openHandles(), 0);
        QTRY_COMPARE(b->openHandles(), 0);
        // C was never visited, so nothing was written to it.
        QCOMPARE(c->writes().size(), std::size_t{0});
    }

    void checkOutFailsOutOfRangeAndWhenTaken()
    {
        Rig rig;
        const auto device = rig.backend->plug(board());
        QTRY_COMPARE(rig.changes.count(), 1);
        // With one device only index 0 is valid. The indices just outside, -1 and 1, give an empty
        // reference rather than an error.
        QVERIFY(!rig.controller.checkOut(-1));
        QVERIFY(!rig.controller.checkOut(1));
        auto ref = rig.controller.checkOut(0);
        QVERIFY(ref);
        QCOMPARE(ref->productString(), QStringLiteral("Vantrel 16"));
        QCOMPARE(ref->outputReportLength(), std::size_t{65});
        QVERIFY(!rig.controller.checkOut(0));

        // A change elsewhere keeps the checked-out device and its state.
        rig.backend->plug(board("other"));
        QTRY_COMPARE(rig.changes.count(), 2);
        // Still refused after another scan: the rescan kept the device object and the fact that it
        // is taken.
        QVERIFY(!rig.controller.checkOut(0));

        // Giving back takes effect at once, so the next check-out needs no event loop in between.
        ref.reset();
        QVERIFY(rig.controller.checkOut(0));
    }

    void reportsArriveInOrderAndTheReaderStaysWithinItsReadAhead_data()
    {
        QTest::addColumn<int>("readAhead");
        QTest::newRow("waits for every handler") << 1;
        QTest::newRow("reads ahead up to 8") << 8;
    }
    void reportsArriveInOrderAndTheReaderStaysWithinItsReadAhead()
    {
        QFETCH(int, readAhead);
        Rig rig;
        // Replaces the timing set by the Rig, before the check-out so that the reader starts with
        // this read-ahead.
        rig.controller.setReaderTiming({20, 1000ms, std::size_t(readAhead)});
        const auto device = rig.backend->plug(board());
        QTRY_COMPARE(rig.changes.count(), 1);
        auto ref = rig.controller.checkOut(0);

        constexpr int kReports = 50;
        QList<int> sequence;
        int mostUnhandled = 0;
        QObject scope;
        connect(&rig.controller, &HidDeviceController::deviceData, &scope,
                [&](HidDevice* from, quint8 reportId, QByteArrayView payload) {
                    // A failing QCOMPARE returns from this lambda only, not from the test. The
                    // sequence then stays short, and the wait for all 50 reports fails as well.
                    QCOMPARE(from, ref.get());
                    QCOMPARE(reportId, quint8(1));
                    QCOMPARE(payload.size(), qsizetype(64));
                    // Read but not yet handled, this one included.
                    mostUnhandled = std::max(mostUnhandled, device->entriesTaken() - int(sequence.size()));
                    // Appended only after the count above. With two reports handled and a third in
                    // hand, three entries are taken and the size is 2, which makes 1 unhandled.
                    sequence << int(std::uint8_t(payload[0]));
                });
        // All reports are queued before the event loop runs again, which gives the reader every
        // chance to run ahead. Byte 0 is the report id and byte 1 the number, so the number comes
        // back as payload[0]; 50 reports fit in that byte.
        for (int i = 0; i < kReports; ++i) {
            Bytes report(65, 0);
            report[0] = 1;
            report[1] = std::uint8_t(i);
            device->queueReport(report);
        }
        QTRY_COMPARE(sequence.size(), kReports);
        for (int i = 0; i < kReports; ++i)
            QCOMPARE(sequence[i], i);
        // An upper bound only, since how far the reader really gets depends on thread timing. With
        // a read-ahead of 1 the value is exact, because the report in hand always counts itself.
        QVERIFY(mostUnhandled <= readAhead);
        if (readAhead == 1)
            QCOMPARE(mostUnhandled, 1);
    }

    void givingBackInsideTheHandlerStopsTheReaderAndDropsWhatIsQueued()
    {
        Rig rig;
        const auto device = rig.backend->plug(board());
        QTRY_COMPARE(rig.changes.count(), 1);
        auto ref = rig.controller.checkOut(0);
        int delivered = 0;
        QObject scope;  // the connection ends before what it captures does
        connect(&rig.controller, &HidDeviceController::deviceData, &scope, [&] {
            ++delivered;
            ref.reset();  // the reader is waiting on us right now
        });
        device->queueReport({1, 10});
        device->queueReport({1, 11});
        // A closed handle shows that the reader has ended. The wait after it runs the event loop a
        // little longer, so a wrongly posted second report would still be counted.
        QTRY_COMPARE(device->openHandles(), 0);
        QTest::qWait(50);
        QCOMPARE(delivered, 1);
    }

    void reportQueuedForAGivenBackDeviceIsDropped()
    {
        Rig rig;
        const auto device = rig.backend->plug(board());
        QTRY_COMPARE(rig.changes.count(), 1);
        auto ref = rig.controller.checkOut(0);
        QSignalSpy data(&rig.controller, &HidDeviceController::deviceData);
        device->queueReport({1, 10});
        // A QTRY_ macro would not do here: it runs the event loop, which could handle the report
        // before the device is given back.
        QVERIFY(device->waitUntilTaken(1, 5s));  // read and posted, not yet handled
        ref.reset();
        QTRY_COMPARE(device->openHandles(), 0);
        QCOMPARE(data.count(), 0);
    }

    void destroyingTheControllerWhileAReaderWaitsDoesNotHang()
    {
        // On the heap so that the controller can be destroyed in mid-test, while `device` and
        // `ref` live on.
        auto rig = std::make_unique<Rig>();
        const auto device = rig->backend->plug(board());
        QTRY_COMPARE(rig->changes.count(), 1);
        auto ref = rig->controller.checkOut(0);
        device->queueReport({1, 10});
        QVERIFY(device->waitUntilTaken(1, 5s));
        rig.reset();  // the reader waits for a handler that will never run; nobody waits for it
        QTRY_COMPARE(device->openHandles(), 0);  // it ends on its own and closes its handle
    }

    void readErrorsCarryTheOsErrorAndRetriesArePaced()
    {
        // Ten seconds is far longer than the 300 ms watched below, so no second read may fall into
        // it. It also exceeds the 5 s that QTRY_COMPARE waits by default, so the handle closing in
        // time proves that the pause was cut short.
        Rig rig(10s);
        const auto device = rig.backend->plug(board());
        QTRY_COMPARE(rig.changes.count(), 1);
        QSignalSpy errors(&rig.controller, &HidDeviceController::deviceDataError);
        // Set before the check-out, so that the reader's very first read meets the fault.
        device->setReadFault(OsError{EIO, "Input/output error"});
        auto ref = rig.controller.checkOut(0);
        QVERIFY(errors.wait());
        // Argument 0 of the signal is the device, argument 1 the error.
        const auto error = errors.first().at(1).value<OsError>();
        QCOMPARE(error.code, EIO);
        QCOMPARE(error.message, std::string("Input/output error"));
        QVERIFY(!errors.wait(300));  // no tight retry loop
        QCOMPARE(device->readCalls(), 1);
        ref.reset();  // the pause ends at once on give-back
        QTRY_COMPARE(device->openHandles(), 0);
    }

    void writesKeepTheirOrderNeverBlockAndReportTheirResults()
    {
        // Declared before the Rig, so it outlives the controller: the write callbacks refer to it
        // and, unlike signal connections, have no scope object to cut them off.
        QList<WriteResult> results;
        Rig rig;
        const auto device = rig.backend->plug(board());
        QTRY_COMPARE(rig.changes.count(), 1);
        auto ref = rig.controller.checkOut(0);
        device->setWritesStall(true);
        int ticks = 0;
        QTimer ticker;
        connect(&ticker, &QTimer::timeout, &ticker, [&] { ++ticks; });
        ticker.start(5);
        for (std::uint8_t k = 1; k <= 3; ++k)
            QVERIFY(ref->write(Bytes{2, 0, k}, [&](WriteResult result) { results << result; }));
        // One write is inside the board and the other two wait behind it, so a single stalled
        // write is all that can be seen.
        QTRY_COMPARE(device->stalledWrites(), 1);
        const int ticksBefore = ticks;
        QTRY_VERIFY(ticks > ticksBefore + 5);  // the event loop runs while the board holds the write
        QVERIFY(results.isEmpty());

        device->setWritesStall(false);
        QTRY_COMPARE(results.size(), 3);
        QCOMPARE(results, (QList<WriteResult>(3, WriteResult::Written)));
        QCOMPARE(device->writes(), (std::vector<Bytes>{{2, 0, 1}, {2, 0, 2}, {2, 0, 3}}));

        device->setWriteFails(true);
        // write() returning true means only that the report was queued. That the board refused it
        // shows in the callback alone.
        QVERIFY(ref->write(Bytes{2, 0, 4}, [&](WriteResult result) { results << result; }));
        QTRY_COMPARE(results.size(), 4);
        QCOMPARE(results.last(), WriteResult::Failed);
    }

    void aFullWriteQueueRefusesMore()
    {
        Rig rig;
        rig.controller.setWriteQueueCapacity(2);
        const auto device = rig.backend->plug(board());
        QTRY_COMPARE(rig.changes.count(), 1);
        auto ref = rig.controller.checkOut(0);
        device->setWritesStall(true);
        QVERIFY(ref->write(Bytes{2, 0, 1}));
        QTRY_COMPARE(device->stalledWrites(), 1);  // taken off the queue, held by the board
        QVERIFY(ref->write(Bytes{2, 0, 2}));
        QVERIFY(ref->write(Bytes{2, 0, 4}));
        // The write held by the board no longer counts, so a capacity of 2 takes three writes in
        // all: 1 is held, 2 and 4 wait, and 8 is refused. The refusal is told by the return value,
        // and 8 never reaches the board.
        QVERIFY(!ref->write(Bytes{2, 0, 8}));
        device->setWritesStall(false);
        QTRY_COMPARE(device->writes(), (std::vector<Bytes>{{2, 0, 1}, {2, 0, 2}, {2, 0, 4}}));
    }

    void givingBackWhileAWriteHangsWaitsForNothingAndDropsWhatIsQueued()
    {
        QList<WriteResult> results;
        Rig rig;
        const auto device = rig.backend->plug(board());
        QTRY_COMPARE(rig.changes.count(), 1);
        auto ref = rig.controller.checkOut(0);
        device->setWritesStall(true);
        for (std::uint8_t k = 1; k <= 3; ++k)
            ref->write(Bytes{2, 0, k}, [&](WriteResult result) { results << result; });
        QTRY_COMPARE(device->stalledWrites(), 1);
        ref.reset();  // returns at once although the board holds a write
        // These are writes 2 and 3, which had not started. Write 1 is still inside the board, so
        // its result comes last, although it was queued first.
        QTRY_COMPARE(results, (QList<WriteResult>{WriteResult::Dropped, WriteResult::Dropped}));
        // The reader's handle closes; the writer's stays open while a write is inside it.
        QTRY_COMPARE(device->openHandles(), 1);
        device->setWritesStall(false);
        QTRY_COMPARE(device->openHandles(), 0);  // closed by the writer, after its write returned
        QCOMPARE(device->writes(), (std::vector<Bytes>{{2, 0, 1}}));
        // Giving back does not silence a write already under way: its callback still runs, with
        // the true result.
        QTRY_COMPARE(results.size(), 3);
        QCOMPARE(results.last(), WriteResult::Written);
    }

    void destroyingTheControllerWhileAWriteHangsDoesNotWait()
    {
        auto rig = std::make_unique<Rig>();
        const auto device = rig->backend->plug(board());
        QTRY_COMPARE(rig->changes.count(), 1);
        auto ref = rig->controller.checkOut(0);
        device->setWritesStall(true);
        QVERIFY(ref->write(Bytes{2, 0, 1}));
        QTRY_COMPARE(device->stalledWrites(), 1);
        rig.reset();
        QVERIFY(!ref->write(Bytes{2, 0, 2}));  // a reference that outlives its controller writes nothing
        device->setWritesStall(false);
        QTRY_COMPARE(device->openHandles(), 0);
        QCOMPARE(device->writes(), (std::vector<Bytes>{{2, 0, 1}}));
    }

    void aDeviceBackUnderItsOldPathIsANewDevice_data()
    {
        QTest::addColumn<bool>("instances");
        QTest::newRow("the system tells plugs apart") << true;
        // Then only the reader that found its device gone can tell.
        QTest::newRow("it does not") << false;
    }
    void aDeviceBackUnderItsOldPathIsANewDevice()
    {
        QFETCH(bool, instances);
        Rig rig;
        rig.backend->setReportsInstances(instances);
        const auto old = rig.backend->plug(board(), "/dev/hidraw7");
        QTRY_COMPARE(rig.changes.count(), 1);
        // Checked out before the re-plug on purpose: in the second row, the reader started here is
        // what notices that the old board went away.
        auto ref = rig.controller.checkOut(0);
        QList<HidDevice*> reportsFrom;
        QObject scope;
        connect(&rig.controller, &HidDeviceController::deviceData, &scope,
                [&](HidDevice* from) { reportsFrom << from; });

        // Gone and back before any scan runs: a quick re-plug, a board resetting itself.
        rig.backend->unplug(old);
        const auto fresh = rig.backend->plug(board(), "/dev/hidraw7");
        // One change covers departure and return together, and the 200 ms after it show that no
        // second one follows.
        QTRY_COMPARE(rig.changes.count(), 2);
        QVERIFY(!rig.changes.wait(200));
        QVERIFY(!ref->isPresent());
        QVERIFY(!ref->write(Bytes{2, 0, 1}));  // meant for the old board: goes nowhere

        ref.reset();
        auto renewed = rig.controller.checkOut(0);
        QVERIFY(renewed);
        fresh->queueReport({1, 42});
        QTRY_COMPARE(reportsFrom, QList<HidDevice*>{renewed.get()});
        QVERIFY(renewed->write(Bytes{2, 0, 2}));
        // Comparing the whole list also shows that the write made through the old reference did
        // not end up on the new board.
        QTRY_COMPARE(fresh->writes(), (std::vector<Bytes>{{2, 0, 2}}));
    }

    void aFailedLengthLookupIsAskedAgain()
    {
        Rig rig;
        const auto device = rig.backend->plug(board());
        QTRY_COMPARE(rig.changes.count(), 1);
        auto ref = rig.controller.checkOut(0);
        device->failLengthLookups(1);
        // A length of 0 stands for a failed lookup and must not be remembered: only one failure is
        // set up, so the second call gets the real 65.
        QCOMPARE(ref->outputReportLength(), std::size_t{0});
        QCOMPARE(ref->outputReportLength(), std::size_t{65});
    }

    void afterAReadErrorTheReaderWaitsForTheHandler()
    {
        Rig rig(0ms);  // no pause: only the hand-off holds the next read back
        // With room for 64 entries and no pause, neither the read-ahead nor the delay can hide a
        // reader that fails to wait.
        rig.controller.setReaderTiming({20, 0ms, 64});
        const auto device = rig.backend->plug(board());
        QTRY_COMPARE(rig.changes.count(), 1);
        auto ref = rig.controller.checkOut(0);
        // -1 means not measured yet. The handler measures during the first error only, and the
        // test waits for the value to leave -1.
        int readsWhileHandling = -1;
        QObject scope;
        connect(&rig.controller, &HidDeviceController::deviceDataError, &scope, [&] {
            if (readsWhileHandling >= 0)
                return;
            const int before = device->readCalls();
            // qSleep blocks this thread without running the event loop, so the handler stays
            // unfinished while the reader's thread is free to run.
            QTest::qSleep(100);  // time enough for a reader that does not wait to read again
            readsWhileHandling = device->readCalls() - before;
        });
        device->queueReadError(OsError{EIO, "Input/output error"});
        QTRY_VERIFY(readsWhileHandling >= 0);
        QCOMPARE(readsWhileHandling, 0);
    }

    void hotplugSocketErrorsCallForAScan_data()
    {
        QTest::addColumn<QList<int>>("received");  // 1 an event, 0 none left, below 0 an error
        QTest::addColumn<bool>("scan");
        QTest::newRow("nothing") << QList<int>{0} << false;
        QTest::newRow("events") << QList<int>{1, 1, 0} << true;
        // ENOBUFS on a netlink socket means that events were lost, so a scan is due even though
        // none was read.
        QTest::newRow("overflow after a burst") << QList<int>{-ENOBUFS} << true;
        QTest::newRow("an event, then an error") << QList<int>{1, -EIO} << true;
    }
    void hotplugSocketErrorsCallForAScan()
    {
        QFETCH(QList<int>, received);
        QFETCH(bool, scan);
        qsizetype next = 0;
        // Past the end of the list value() yields 0 instead of failing, so reading too far shows
        // up in `next`: {1, -EIO} must take exactly two calls.
        QCOMPARE(drainCallsForScan([&] { return received.value(next++, 0); }), scan);
        QCOMPARE(next, received.size());  // read up to the end or the error, not beyond
    }

    // A board answers a command that changes nothing with the same report as before: left out
    // as a repeat, a caller waiting for the answer would wait in vain.
    void theAnswerToAWriteIsHandedOverEvenWhenItRepeatsTheLastReport()
    {
#ifndef __linux__
        QSKIP("repeats are left out only where the poller reads, and it exists on Linux alone");
#endif
        Rig rig;
        rig.controller.readThroughOnePoller();
        // Answering false says that repeats are not wanted, so only the write further down can be
        // the reason for handing one over.
        rig.controller.leaveOutRepeats([](HidDevice&) { return false; });
        const auto device = rig.backend->plug(board());
        const Bytes before{1, 0, 0, 0, 4};
        const Bytes now{1, 0, 0, 0, 5};
        // The hook is stored in the device, so it captures a raw pointer: a shared one would make
        // the device keep itself alive.
        device->setWriteHook([device = device.get(), now](std::span<const std::uint8_t>) { device->queueReport(now); });
        QTRY_COMPARE(rig.changes.count(), 1);
        auto ref = rig.controller.checkOut(0);
        QList<Bytes> handed;
        QObject scope;
        connect(&rig.controller, &HidDeviceController::deviceData, &scope,
                [&](HidDevice*, quint8 reportId, QByteArrayView payload) {
                    // The signal splits off the report id, so it is put back in front to compare
                    // with the whole reports queued.
                    Bytes report{reportId};
                    report.insert(report.end(), payload.begin(), payload.end());
                    handed << report;
                });
        device->queueReport(before);
        // The first report must be handled before its repeat is queued, so that the answer about
        // repeats is known when the repeat is read.
        QTRY_COMPARE(handed.size(), 1);
        device->queueReport(before);  // nobody needs it
        device->queueReport(now);     // and this one shows that it was passed over
        QTRY_COMPARE(handed.size(), 2);
        QCOMPARE(ref->repeatsLeftOut().count, std::uint64_t(1));
        QVERIFY(ref->repeatsLeftOut().lastRead.has_value());

        QList<WriteResult> results;
        QVERIFY(ref->write(Bytes{2, 0, 5}, [&](WriteResult result) { results << result; }));
        // The hook answers with `now`, which equals the last report handed over. Without the write
        // it would have been left out like the second `before`.
        QTRY_COMPARE(handed.size(), 3);
        QCOMPARE(handed, (QList<Bytes>{before, now, now}));
        QTRY_COMPARE(results, QList<WriteResult>{WriteResult::Written});
        // Still 1, so the answer was not counted as a repeat. Taking the tally also resets it,
        // hence the 0 that follows.
        QCOMPARE(ref->takeRepeatsLeftOut().count, std::uint64_t(1));
        QCOMPARE(ref->repeatsLeftOut().count, std::uint64_t(0));
    }

    void unpluggedDeviceEndsItsReaderQuietly()
    {
        Rig rig;
        const auto device = rig.backend->plug(board());
        QTRY_COMPARE(rig.changes.count(), 1);
        QSignalSpy errors(&rig.controller, &HidDeviceController::deviceDataError);
        auto ref = rig.controller.checkOut(0);
        // Only the reader has a handle so far, as nothing has been written yet.
        QCOMPARE(device->openHandles(), 1);
        rig.backend->unplug(device);
        QTRY_COMPARE(rig.changes.count(), 2);
        QTRY_COMPARE(device->openHandles(), 0);
        // Unplugging ends the reads without an error signal; the departure is told by deviceChange
        // alone.
        QCOMPARE(errors.count(), 0);
        QVERIFY(!ref->write(Bytes{2, 0, 1}));
    }
};

// These tests need an event loop but no display, so the main function without a GUI is enough.
QTEST_GUILESS_MAIN(TestDeviceController)
#include "test_device_controller.moc"
