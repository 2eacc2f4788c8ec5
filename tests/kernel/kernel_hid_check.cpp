// Runs inside the test VM against a real kernel: our hidapi backend and controller meet hidraw,
// report IDs on the wire, descriptor-based report lengths and udev hot-plug, with the board
// created through uhid by vantrel16-board.
#include "board/device_link.h"
#include "core/hidapi_backend.h"
#include "hid/hid_device_controller.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>

namespace {

// The guest runs under full emulation on a machine that may be busy: waits are bounded only to
// end a test that hangs, never to judge speed.
constexpr int kPatienceMs = 60000;

// Keeps the texts it is given, so that the last test can assert that the link showed none.
struct RecordingSink final : board::MessageSink {
    QStringList shown;
    void showMessage(const QString& text) override { shown << text; }
};

QString boardTool()
{
    return qEnvironmentVariable("VANTREL_BOARD_TOOL");
}

QString boardLog()
{
    return qEnvironmentVariable("VANTREL_BOARD_LOG");
}

// Rereads the whole log on each call, so a QTRY loop around it sees what the board has written
// since the last try. While the log can't be opened the list is empty, which a contains() check
// takes as "not arrived yet".
QStringList loggedReports()
{
    QFile file(boardLog());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromLatin1(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

}  // namespace

class KernelHidCheck : public QObject {
    Q_OBJECT

    hid::HidDeviceController controller;
    QProcess board;
    // Checked out in one test and kept for the next, so that the device is still held when the
    // board vanishes. Declared after the controller, it is destroyed before it.
    hid::HidDeviceRef ref;

    bool startBoard(const QStringList& extra = {})
    {
        board.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        board.start(boardTool(), QStringList{QStringLiteral("--log"), boardLog()} + extra);
        if (!board.waitForStarted(kPatienceMs))
            return false;
        // The line may come in pieces.
        QByteArray said;
        const QDeadlineTimer deadline(kPatienceMs);
        // One deadline covers all the pieces: each wait gets only the time that is left. The wait
        // also fails when the process ends early, and the check below then reports the failed
        // start.
        while (!said.contains("created") && board.waitForReadyRead(int(deadline.remainingTime())))
            said += board.readAllStandardOutput();
        return said.contains("created");
    }
    bool stopBoard()
    {
        board.terminate();
        return board.waitForFinished(kPatienceMs) && board.exitCode() == 0;
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(!boardTool().isEmpty() && !boardLog().isEmpty(), "VANTREL_BOARD_TOOL and VANTREL_BOARD_LOG");
        controller.addBackend(std::make_unique<hid::HidapiBackend>());
        controller.setReaderTiming({100, std::chrono::milliseconds(1000)});
        QSignalSpy changes(&controller, &hid::HidDeviceController::deviceChange);
        QVERIFY(startBoard());
        // Nothing watches for hot-plug yet, so each try has to scan again until the new board
        // shows up.
        QTRY_VERIFY_WITH_TIMEOUT([&] {
            controller.scan();
            return controller.deviceCount() == 1;
        }(), kPatienceMs);
    }

    void boardIsEnumeratedWithItsIdentityAndLengths()
    {
        QList<hid::HidDevice*> seen;
        controller.enumerate([&](hid::HidDevice& device, int) {
            seen << &device;
            return true;
        });
        QCOMPARE(seen.size(), 1);
        hid::HidDevice& device = *seen.first();
        QCOMPARE(device.productString(), QStringLiteral("Vantrel 16"));
        QCOMPARE(device.vendorId(), std::uint16_t(0x0838));
        QCOMPARE(device.productId(), std::uint16_t(0x0538));
        // 64 payload bytes and one for the report ID, which is why the next test writes 65 bytes
        // and expects a payload of 64.
        QCOMPARE(device.outputReportLength(), std::size_t{65});
        QCOMPARE(device.inputReportLength(), std::size_t{65});
        qInfo("board at %s", qPrintable(device.path()));
    }

    void commandArrivesWithItsReportIdAndStatusComesBack()
    {
        struct Seen {
            quint8 id;
            QByteArray payload;
        };
        QList<Seen> reports;
        // The connection ends with this function, together with the list it fills.
        QObject scope;
        // With `scope` as context the lambda runs in this thread even if the signal comes from
        // another, so the list needs no lock. The payload is a view that doesn't own its bytes,
        // hence the copy.
        connect(&controller, &hid::HidDeviceController::deviceData, &scope,
                [&](hid::HidDevice*, quint8 id, QByteArrayView payload) { reports << Seen{id, payload.toByteArray()}; });
        ref = controller.checkOut(0);
        QVERIFY(ref);
        std::vector<std::uint8_t> command(65, 0);
        command[0] = 2;
        command[2] = 16;
        QVERIFY(ref->write(command));

        // Byte 0 is the report ID 2 and byte 2 is 16, logged in hex as 10; the loop adds bytes 3
        // to 64, making 65.
        QString expected = QStringLiteral("02 00 10");
        for (int i = 3; i < 65; ++i)
            expected += QStringLiteral(" 00");
        QTRY_VERIFY_WITH_TIMEOUT(loggedReports().contains(expected), kPatienceMs);

        // The board answers with its status: output 5 on, and input 5 through the loop-back.
        QTRY_VERIFY_WITH_TIMEOUT(std::any_of(reports.begin(), reports.end(), [](const Seen& r) {
            // The payload leaves out the report ID. 0x10 is bit 4, the fifth counted from 1. The
            // size test comes first because it guards both indexes.
            return r.payload.size() > 3 && r.payload[1] == 0x10 && r.payload[3] == 0x10;
        }), kPatienceMs);
        const Seen& status = reports.last();
        QCOMPARE(status.id, quint8(1));
        QCOMPARE(status.payload.size(), qsizetype(64));
    }

    void hotPlugIsSeenOnceEachWayAndTheReaderEndsQuietly()
    {
        QSignalSpy changes(&controller, &hid::HidDeviceController::deviceChange);
        QSignalSpy errors(&controller, &hid::HidDeviceController::deviceDataError);
        controller.watchSystemHotplug();

        QVERIFY(stopBoard());  // the board vanishes while its reader is reading
        QTRY_COMPARE_WITH_TIMEOUT(changes.count(), 1, kPatienceMs);
        // wait() returns true on a further signal, so this fails if the one removal is announced
        // twice within 700 ms.
        QVERIFY(!changes.wait(700));
        QCOMPARE(controller.deviceCount(), 0);
        QCOMPARE(errors.count(), 0);
        // The controller has dropped the device, but the reference still holds it: a write has to
        // fail cleanly, not reach a dead object.
        QVERIFY(!ref->write(std::vector<std::uint8_t>(65, 0)));
        ref.reset();

        QVERIFY(startBoard());
        // The spy counts on from the removal, so 2 means one change for each way.
        QTRY_COMPARE_WITH_TIMEOUT(changes.count(), 2, kPatienceMs);
        QVERIFY(!changes.wait(700));
        QCOMPARE(controller.deviceCount(), 1);
        QCOMPARE(errors.count(), 0);
    }

    // Relies on the hot-plug watch that the previous test switched on; Qt Test runs the slots in
    // the order of their declaration.
    void boardWithoutProductStringIsPickedByItsIds()
    {
        QSignalSpy changes(&controller, &hid::HidDeviceController::deviceChange);
        QVERIFY(stopBoard());
        QTRY_COMPARE_WITH_TIMEOUT(changes.count(), 1, kPatienceMs);
        QVERIFY(startBoard({QStringLiteral("--no-product-string")}));
        QTRY_COMPARE_WITH_TIMEOUT(changes.count(), 2, kPatienceMs);

        RecordingSink messages;
        board::DeviceLink link(controller, messages);
        link.rebuild();
        QCOMPARE(link.entries().size(), std::size_t{1});
        QCOMPARE(link.entries()[0].text, QStringLiteral("Device VID=0838 PID=0538"));
        QCOMPARE(link.selectedIndex(), 0);
        QVERIFY(messages.shown.isEmpty());
        // 128 is hex 80 and lands in the byte after the report ID. Only the first three bytes are
        // compared.
        QVERIFY(link.sendCommand(2, 128, 0));
        QTRY_VERIFY_WITH_TIMEOUT(loggedReports().last().startsWith(QStringLiteral("02 80 00")), kPatienceMs);
    }

    void cleanupTestCase()
    {
        ref.reset();
        if (board.state() != QProcess::NotRunning)
            stopBoard();
    }
};

QTEST_GUILESS_MAIN(KernelHidCheck)
#include "kernel_hid_check.moc"
