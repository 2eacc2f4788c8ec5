// vantrel16d under a stand-in for systemd: a unix datagram socket of the test's own as
// NOTIFY_SOCKET gets READY=1, the watchdog's WATCHDOG=1 pings, and STOPPING=1 at SIGTERM.
#include "tests/service/daemon_process.h"

#include <QProcess>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QTest>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// Upper bound for one wait. The waits return as soon as their condition holds, so a passing run
// doesn't spend it.
constexpr int kPatienceMs = 30000;

}  // namespace

class TestServiceWatchdog : public QObject {
    Q_OBJECT
private slots:
    void systemdHearsReadyPingsAndStopping()
    {
        QTemporaryDir dir;
        const QString socketPath = dir.filePath(QStringLiteral("notify"));
        // Non-blocking, because the receive loop below ends only when recv() stops returning data.
        // On a blocking socket it would hang the event loop once the queue was empty.
        const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        QVERIFY(fd >= 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray path = socketPath.toLocal8Bit();
        // Strictly less leaves at least one zero byte from the initialiser after the path, which
        // terminates it.
        QVERIFY(std::size_t(path.size()) < sizeof address.sun_path);
        std::copy(path.begin(), path.end(), address.sun_path);
        // Bound before the service starts: a datagram sent to a path with no socket behind it is
        // lost, and READY=1 may come early.
        QCOMPARE(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

        QStringList heard;
        QSocketNotifier notifier(fd, QSocketNotifier::Read);
        connect(&notifier, &QSocketNotifier::activated, this, [&] {
            char buffer[512];
            // One wakeup may cover several datagrams, and one datagram may hold several
            // assignments separated by newlines.
            for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;)
                heard += QString::fromUtf8(buffer, int(n)).split('\n', Qt::SkipEmptyParts);
        });

        QProcess service;
        service.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // WATCHDOG_USEC counts microseconds: 200000 is 0.2 s, so two pings fit easily into the
        // patience.
        QVERIFY(testing::startDaemon(service, dir, "[http]\nlisten = off\n", 1,
                            {{QStringLiteral("NOTIFY_SOCKET"), socketPath}, {QStringLiteral("WATCHDOG_USEC"), QStringLiteral("200000")}}));

        QTRY_VERIFY_WITH_TIMEOUT(heard.contains(QStringLiteral("READY=1")), kPatienceMs);
        QTRY_VERIFY_WITH_TIMEOUT(heard.count(QStringLiteral("WATCHDOG=1")) >= 2, kPatienceMs);
        // Checked before terminate(), so that a STOPPING=1 heard later is the answer to SIGTERM.
        QVERIFY(!heard.contains(QStringLiteral("STOPPING=1")));
        service.terminate();
        QVERIFY(service.waitForFinished(kPatienceMs));
        QCOMPARE(service.exitStatus(), QProcess::NormalExit);
        QCOMPARE(service.exitCode(), 0);
        // waitForFinished() doesn't run this thread's event loop, so the last datagram may still
        // be queued although the process is gone.
        QTRY_VERIFY_WITH_TIMEOUT(heard.contains(QStringLiteral("STOPPING=1")), kPatienceMs);
        ::close(fd);
    }
};

QTEST_GUILESS_MAIN(TestServiceWatchdog)
#include "test_service_watchdog.moc"
