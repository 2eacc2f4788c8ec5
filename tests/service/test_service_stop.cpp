// Stopping vantrel16d: it ends whatever the broker and the boards do, says that every board and
// then the bridge are offline, and lets its last publications reach the broker, also after the
// broker crashed; it finds a broker that comes up after it; SIGTERM is read off its pipe.
#include "service/stop_signals.h"
#include "tests/service/daemon_process.h"
#include "tests/service/service_rig.h"

#include <QElapsedTimer>
#include <QTcpServer>

using namespace testing;
using namespace std::chrono_literals;

namespace {

// Shorter than the service's own (3 s for the boards, 2 s for the broker), to keep the table fast.
constexpr service::Service::StopDeadlines kDeadlines{800ms, 800ms};

service::Config switchingOffAtStop(int brokerPort)
{
    auto config = mqttConfig(brokerPort);
    service::BoardSettings settings;
    settings.key = "SN1";
    settings.onStop = service::StopPolicy::Off;
    config.boards.push_back(settings);
    return config;
}

// In the order they came, the availability and bridge topics of `messages` that carry `payload`.
std::vector<std::string> topicsSaying(const std::vector<Client::Message>& messages, const std::string& payload)
{
    std::vector<std::string> topics;
    for (const auto& m : messages) {
        if (m.payload == payload && (m.topic.ends_with("/availability") || m.topic.ends_with("/bridge/status")))
            topics.push_back(m.topic);
    }
    return topics;
}

// A listener that never takes a connection: its queue is full, so the kernel drops every new
// attempt's SYN and a connect to it waits for minutes.
class FullListener {
public:
    explicit FullListener(int port)
    {
        listening_ = ::socket(AF_INET, SOCK_STREAM, 0);
        const int on = 1;
        ::setsockopt(listening_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        const sockaddr_in address = loopback(port);
        if (::bind(listening_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0
            || ::listen(listening_, 0) != 0)
            return;
        // Without waiting: should the service's next attempt come first, this one waits instead.
        filler_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        ::connect(filler_, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    }
    ~FullListener()
    {
        ::close(filler_);
        ::close(listening_);
    }
    bool ready() const { return filler_ >= 0; }

private:
    int listening_ = -1;
    int filler_ = -1;
};

// Whether a connect to 127.0.0.1:`port` is waiting for its SYN to be answered.
bool connecting(int port)
{
    QFile table(QStringLiteral("/proc/net/tcp"));
    if (!table.open(QIODevice::ReadOnly))
        return false;
    const QByteArray remote = QStringLiteral("0100007F:%1").arg(port, 4, 16, QLatin1Char('0')).toUpper().toLatin1();
    for (const QByteArray& line : table.readAll().split('\n')) {
        const auto fields = line.simplified().split(' ');
        if (fields.size() > 3 && fields[2] == remote && fields[3] == "02")  // SYN_SENT
            return true;
    }
    return false;
}

}  // namespace

class TestServiceStop : public QObject {
    Q_OBJECT
private slots:
    void endsInEveryState_data()
    {
        // none; up; mute: takes the connection, never answers; hangs: once connected; gone: it
        // stops, and reconnecting hangs in the TCP handshake.
        QTest::addColumn<QString>("broker");
        QTest::addColumn<bool>("boardReports");
        QTest::newRow("no broker") << "none" << true;
        QTest::newRow("broker up, board reporting") << "up" << true;
        QTest::newRow("a listener that never answers") << "mute" << true;
        QTest::newRow("broker hangs while connected") << "hangs" << true;
        QTest::newRow("broker gone, reconnecting hangs") << "gone" << true;
        QTest::newRow("a board that never reports") << "up" << false;
    }
    void endsInEveryState()
    {
        QFETCH(QString, broker);
        QFETCH(bool, boardReports);
        std::unique_ptr<Broker> mosquitto;
        QTcpServer mute;
        int port = 0;
        if (broker == "none") {
            port = freePort();
        } else if (broker == "mute") {
            QVERIFY(mute.listen(QHostAddress::LocalHost));
            port = mute.serverPort();
        } else {
            mosquitto = std::make_unique<Broker>();
            port = mosquitto->port();
        }
        ServiceRig rig(switchingOffAtStop(port));
        rig.service->setStopDeadlines(kDeadlines);
        if (boardReports) {
            rig.plug("SN1");
            QVERIFY(!rig.service->hub().setOutput(service::Source::Mqtt, "SN1", 3, true));
            QVERIFY(QTest::qWaitFor([&] { return reportsOutputs(rig.service->hub(), "SN1", 0x4); }, kPatienceMs));
        } else {
            auto silent = std::make_unique<hid::VirtualBackend>();
            silent->plug(sim::SimulatedBackend::boardIdentity("SN1"));
            rig.service->controller().addBackend(std::move(silent));
            QVERIFY(QTest::qWaitFor([&] { return rig.online("SN1") == true; }, kPatienceMs));
        }
        std::unique_ptr<Client> watcher;
        if (mosquitto) {
            watcher = std::make_unique<Client>(port, "watcher");
            QVERIFY(watcher->waitUntilListening("SN1"));
            watcher->subscribe("vantrel16/#");
            watcher->clear();
        }
        if (broker == "mute")
            QVERIFY(QTest::qWaitFor([&] { return mute.hasPendingConnections(); }, kPatienceMs));  // inside an attempt
        if (broker == "hangs")
            mosquitto->pause();
        std::unique_ptr<FullListener> full;
        if (broker == "gone") {
            watcher.reset();  // its library thread would hang in the handshake too
            mosquitto->stop();
            full = std::make_unique<FullListener>(port);
            QVERIFY(full->ready());
            QVERIFY(QTest::qWaitFor([&] { return connecting(port); }, kPatienceMs));
        }

        QElapsedTimer stopping;
        stopping.start();
        QVERIFY(rig.stop());
        qInfo("stopped in %lld ms", static_cast<long long>(stopping.elapsed()));  // measured, not judged

        if (broker == "hangs")
            mosquitto->resume();
        if (broker == "up") {
            // Every board offline first, then the bridge: a subscriber never sees a board online
            // under a bridge that is gone.
            QVERIFY(watcher->waitFor("vantrel16/bridge/status", "offline"));
            QCOMPARE(topicsSaying(watcher->messages(), "offline"),
                     (std::vector<std::string>{"vantrel16/SN1/availability", "vantrel16/bridge/status"}));
            Client fresh(port, "fresh");
            auto kept = fresh.retained("vantrel16/#");
            QCOMPARE(kept["vantrel16/SN1/availability"], std::string("offline"));
            QCOMPARE(kept["vantrel16/bridge/status"], std::string("offline"));
            if (boardReports)
                QCOMPARE(kept["vantrel16/SN1/output/3"], std::string("OFF"));
        }
    }

    void theBrokerMayComeUpAfterTheService()
    {
        Broker broker(Broker::Options{.startNow = false});
        ServiceRig rig(mqttConfig(broker.port()));  // its first attempt, at once, finds nothing there
        broker.start();
        Client watcher(broker.port());
        watcher.subscribe("vantrel16/bridge/status");
        QVERIFY(watcher.waitFor("vantrel16/bridge/status", "online"));  // within the longest delay, 30 s
    }

    void theLastPublicationsReachTheBrokerAfterItCrashed()
    {
        Broker broker;
        ServiceRig rig(switchingOffAtStop(broker.port()));
        rig.plug("SN1");
        auto& hub = rig.service->hub();
        {
            Client client(broker.port());
            QVERIFY(client.waitUntilListening("SN1"));
        }
        QVERIFY(QTest::qWaitFor([&] { return reportsOutputs(hub, "SN1", 0); }, kPatienceMs));
        // Publications pile up unacknowledged in a broker that hangs, then dies with them.
        broker.pause();
        QVERIFY(!hub.setOutputs(service::Source::Mqtt, "SN1", 0xFFFF));
        QVERIFY(QTest::qWaitFor([&] { return reportsOutputs(hub, "SN1", 0xFFFF); }, kPatienceMs));
        QVERIFY(!hub.setOutputs(service::Source::Mqtt, "SN1", 0));
        QVERIFY(QTest::qWaitFor([&] { return reportsOutputs(hub, "SN1", 0); }, kPatienceMs));
        broker.crash();
        broker.start();
        Client watcher(broker.port(), "watcher");
        QVERIFY(watcher.waitUntilListening("SN1"));
        watcher.subscribe("vantrel16/SN1/output/#");
        QVERIFY(!hub.setOutputs(service::Source::Mqtt, "SN1", 0xFFFF));
        QVERIFY(watcher.waitFor("vantrel16/SN1/output/16", "ON"));

        // Stopping switches all 16 off: more publications than the library sends at once.
        QVERIFY(rig.stop());
        Client after(broker.port(), "after");
        auto kept = after.retained("vantrel16/#");
        for (int k = 1; k <= 16; ++k)
            QCOMPARE(kept["vantrel16/SN1/output/" + std::to_string(k)], std::string("OFF"));
        QCOMPARE(kept["vantrel16/SN1/availability"], std::string("offline"));
        QCOMPARE(kept["vantrel16/bridge/status"], std::string("offline"));
    }

    void sigtermEndsTheProgramAndEveryBoardGoesOffline()
    {
        Broker broker;
        QTemporaryDir dir;
        Client client(broker.port());
        client.subscribe("vantrel16/#");
        QProcess daemon;
        QVERIFY(startDaemon(daemon, dir, brokerOnlyConfig(broker.port()), 2));
        QVERIFY(client.waitFor("vantrel16/SIM0002/availability", "online"));
        client.clear();
        daemon.terminate();
        QVERIFY(daemon.waitForFinished(kPatienceMs));
        QCOMPARE(daemon.exitStatus(), QProcess::NormalExit);
        QCOMPARE(daemon.exitCode(), 0);
        QVERIFY(client.waitFor("vantrel16/bridge/status", "offline"));
        QCOMPARE(topicsSaying(client.messages(), "offline"),
                 (std::vector<std::string>{"vantrel16/SIM0001/availability", "vantrel16/SIM0002/availability",
                                           "vantrel16/bridge/status"}));
    }

    void eachStopSignalIsReadOnce()
    {
        service::StopSignals stopSignals;
        QVERIFY(stopSignals.watching());
        int received = 0;
        connect(&stopSignals, &service::StopSignals::received, this, [&] { ++received; });
        ::raise(SIGTERM);
        QTRY_COMPARE(received, 1);
        // A byte left in the pipe would wake the loop on every pass, for the whole stop.
        for (int pass = 0; pass < 3; ++pass)
            QCoreApplication::processEvents();
        QCOMPARE(received, 1);
        ::raise(SIGINT);
        QTRY_COMPARE(received, 2);
    }
};

QTEST_GUILESS_MAIN(TestServiceStop)
#include "test_service_stop.moc"
