#include "hid/hid_device_controller.h"
#include "hid/virtual_backend.h"

#include <QSignalSpy>
#include <QTest>

#include <cerrno>

using namespace hid;
using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

namespace {

VirtualDevice::Identity board(const QString& product = QStringLiteral("Vantrel 16"))
{
    return {0x0838, 0x0538, product, QStringLiteral("SN1"), {65, 65, 0}};
}

// A controller on one virtual backend, with short read timeouts so that readers wind down fast.
struct Rig {
    HidDeviceController controller;
    VirtualBackend* backend = nullptr;
    QSignalSpy changes{&controller, &HidDeviceController::deviceChange};

    explicit Rig(std::chrono::milliseconds retryDelay = 1000ms)
    {
        auto owned = std::make_unique<VirtualBackend>();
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

        for (int i = 0; i < 5; ++i)
            rig.backend->plug(board());
        QTRY_COMPARE(rig.controller.deviceCount(), 5);
        QCOMPARE(rig.changes.count(), 3);
    }

    void enumerationVisitsInOrderStopsEarlyAndClosesWhatWasNotCheckedOut()
    {
        Rig rig;
        const auto a = rig.backend->plug(board(QStringLiteral("A")));
        const auto b = rig.backend->plug(board(QStringLiteral("B")));
        const auto c = rig.backend->plug(board(QStringLiteral("C")));
        QTRY_COMPARE(rig.changes.count(), 1);

        QStringList seen;
        QList<int> indices;
        rig.controller.setEnumerateHandler([&](HidDevice& device, int index) {
            seen << device.productString();
            indices << index;
            device.write(Bytes{2, 0, 1});  // opens it
            return index < 1;
        });
        rig.controller.enumerate();
        QCOMPARE(seen, (QStringList{"A", "B"}));
        QCOMPARE(indices, (QList<int>{0, 1}));
        QCOMPARE(a->openHandles(), 0);
        QCOMPARE(b->openHandles(), 0);
        QCOMPARE(c->writes().size(), std::size_t{0});
    }

    void checkOutFailsOutOfRangeAndWhenTaken()
    {
        Rig rig;
        const auto device = rig.backend->plug(board());
        QTRY_COMPARE(rig.changes.count(), 1);
        QVERIFY(!rig.controller.checkOut(-1));
        QVERIFY(!rig.controller.checkOut(1));
        auto ref = rig.controller.checkOut(0);
        QVERIFY(ref);
        QCOMPARE(ref->productString(), QStringLiteral("Vantrel 16"));
        QCOMPARE(ref->outputReportLength(), std::size_t{65});
        QVERIFY(!rig.controller.checkOut(0));

        // A change elsewhere keeps the checked-out device and its state.
        rig.backend->plug(board(QStringLiteral("other")));
        QTRY_COMPARE(rig.changes.count(), 2);
        QVERIFY(!rig.controller.checkOut(0));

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
                    QCOMPARE(from, ref.get());
                    QCOMPARE(reportId, quint8(1));
                    QCOMPARE(payload.size(), qsizetype(64));
                    // Read but not yet handled, this one included.
                    mostUnhandled = std::max(mostUnhandled, device->entriesTaken() - int(sequence.size()));
                    sequence << int(std::uint8_t(payload[0]));
                });
        for (int i = 0; i < kReports; ++i) {
            Bytes report(65, 0);
            report[0] = 1;
            report[1] = std::uint8_t(i);
            device->queueReport(report);
        }
        QTRY_COMPARE(sequence.size(), kReports);
        for (int i = 0; i < kReports; ++i)
            QCOMPARE(sequence[i], i);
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
        QVERIFY(device->waitUntilTaken(1, 5s));  // read and posted, not yet handled
        ref.reset();
        QTRY_COMPARE(device->openHandles(), 0);
        QCOMPARE(data.count(), 0);
    }

    void destroyingTheControllerWhileAReaderWaitsDoesNotHang()
    {
        auto rig = std::make_unique<Rig>();
        const auto device = rig->backend->plug(board());
        QTRY_COMPARE(rig->changes.count(), 1);
        auto ref = rig->controller.checkOut(0);
        device->queueReport({1, 10});
        QVERIFY(device->waitUntilTaken(1, 5s));
        rig.reset();  // joins the reader, which is waiting for a handler that will never run
        QCOMPARE(device->openHandles(), 0);
    }

    void readErrorsCarryTheOsErrorAndRetriesArePaced()
    {
        Rig rig(10s);
        const auto device = rig.backend->plug(board());
        QTRY_COMPARE(rig.changes.count(), 1);
        QSignalSpy errors(&rig.controller, &HidDeviceController::deviceDataError);
        device->setReadFault(OsError{EIO, QStringLiteral("Input/output error")});
        auto ref = rig.controller.checkOut(0);
        QVERIFY(errors.wait());
        const auto error = errors.first().at(1).value<OsError>();
        QCOMPARE(error.code, EIO);
        QCOMPARE(error.message, QStringLiteral("Input/output error"));
        QVERIFY(!errors.wait(300));  // no tight retry loop
        QCOMPARE(device->readCalls(), 1);
        ref.reset();  // the pause ends at once on give-back
        QTRY_COMPARE(device->openHandles(), 0);
    }

    void unpluggedDeviceEndsItsReaderQuietly()
    {
        Rig rig;
        const auto device = rig.backend->plug(board());
        QTRY_COMPARE(rig.changes.count(), 1);
        QSignalSpy errors(&rig.controller, &HidDeviceController::deviceDataError);
        auto ref = rig.controller.checkOut(0);
        QCOMPARE(device->openHandles(), 1);
        rig.backend->unplug(device);
        QTRY_COMPARE(rig.changes.count(), 2);
        QTRY_COMPARE(device->openHandles(), 0);
        QCOMPARE(errors.count(), 0);
        QVERIFY(!ref->write(Bytes{2, 0, 1}));
    }
};

QTEST_GUILESS_MAIN(TestDeviceController)
#include "test_device_controller.moc"
