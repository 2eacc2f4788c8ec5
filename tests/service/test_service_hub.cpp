// What the service promises about a board's outputs whatever happens around a command: a pulse
// always ends off (at a stop, after a re-plug, when the board's queue was full), any command on a
// channel ends its pulse, a board that comes back is not known until it reports, the outputs
// to restore reach the disk even after a failed save, and the reports that repeat the last one
// still reach what counts them.
#include "service/hub/restore_store.h"
#include "tests/service/http_client.h"
#include "tests/service/service_rig.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>

using namespace testing;

namespace {

service::Config quietConfig()
{
    service::Config config;
    config.http.enabled = false;
    return config;
}

// Stops the service and gives back what the board was sent, to the end.
std::vector<Bytes> commandsAfterStopping(std::unique_ptr<ServiceRig>& rig, const sim::SimulatedBoard& board)
{
    const auto device = board.device();  // outlives the rig
    rig.reset();
    return commandsOf(*device);
}

std::vector<std::uint8_t> statusReport(std::uint16_t outputs)
{
    std::vector<std::uint8_t> report(65, 0);
    report[0] = 1;
    report[3] = std::uint8_t(outputs >> 8);
    report[4] = std::uint8_t(outputs & 0xFF);
    return report;
}

QJsonObject jsonOf(const std::string& text)
{
    return QJsonDocument::fromJson(QByteArray::fromStdString(text)).object();
}

}  // namespace

class TestServiceHub : public QObject {
    Q_OBJECT
private slots:
    void aPulseEndsOffWhenTheServiceStopsFirst()
    {
        auto rig = std::make_unique<ServiceRig>(quietConfig());  // on_stop = keep
        auto& board = rig->plug("SN1");
        QVERIFY(!rig->service->hub().pulse(service::Source::Mqtt, "SN1", 3, 60000));
        QVERIFY(QTest::qWaitFor([&] { return reportsOutputs(rig->service->hub(), "SN1", 4); }, kPatienceMs));
        QCOMPARE(commandsAfterStopping(rig, board), (std::vector<Bytes>{{2, 0, 4}, {3, 0, 4}}));
    }

    void aPulseEndsOffOnABoardThatCameBackBeforeItsEnd()
    {
        ServiceRig rig(quietConfig());
        auto& board = rig.plug("SN1");
        auto& hub = rig.service->hub();
        // Long enough for the board to be away and back well before it ends.
        QVERIFY(!hub.pulse(service::Source::Mqtt, "SN1", 3, 3000));
        QVERIFY(QTest::qWaitFor([&] { return reportsOutputs(hub, "SN1", 4); }, kPatienceMs));
        rig.unplug(board);
        auto& again = rig.plug("SN1");
        QVERIFY(QTest::qWaitFor([&] { return !commandsOf(again).empty(); }, kPatienceMs));
        QCOMPARE(commandsOf(again), (std::vector<Bytes>{{3, 0, 4}}));
    }

    void aPulseOffThatTheQueueRefusedIsTriedAgain()
    {
        ServiceRig rig(quietConfig());
        auto& board = rig.plug("SN1");
        auto& hub = rig.service->hub();
        board.device()->setWritesStall(true);
        QVERIFY(!hub.pulse(service::Source::Mqtt, "SN1", 3, 1));
        // Output 5 fills the board's queue before the pulse ends.
        bool full = false;
        for (int i = 0; i < 5000 && !full; ++i)
            full = bool(hub.setOutput(service::Source::Mqtt, "SN1", 5, i % 2 == 0));
        QVERIFY(full);
        // Timers fire in the order of their ends: the pulse's off is refused before this lets the board go on.
        QTimer::singleShot(1, Qt::PreciseTimer, this, [&] { board.device()->setWritesStall(false); });
        const Bytes off{3, 0, 4};
        QVERIFY(QTest::qWaitFor([&] {
            const auto commands = commandsOf(board);
            return std::find(commands.begin(), commands.end(), off) != commands.end();
        }, kPatienceMs));
        QVERIFY(QTest::qWaitFor([&] { return (board.snapshot().outputs() & 4) == 0; }, kPatienceMs));
    }

    void aCommandOnAPulsingChannelEndsThePulse_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QList<QList<int>>>("commands");  // all the board is sent, the stop included
        QTest::newRow("mask keeping it on") << "mask" << QList<QList<int>>{{2, 0, 4}};
        QTest::newRow("set on") << "set" << QList<QList<int>>{{2, 0, 4}, {2, 0, 4}};
        QTest::newRow("toggle") << "toggle" << QList<QList<int>>{{2, 0, 4}, {3, 0, 4}};
        QTest::newRow("reset") << "reset" << QList<QList<int>>{{2, 0, 4}, {4, 0, 77}};
        QTest::newRow("timer stop") << "timer stop" << QList<QList<int>>{{2, 0, 4}, {4, 0, 12}};
    }
    void aCommandOnAPulsingChannelEndsThePulse()
    {
        QFETCH(QString, command);
        QFETCH(QList<QList<int>>, commands);
        std::vector<Bytes> expected;
        for (const auto& c : commands)
            expected.push_back({std::uint8_t(c[0]), std::uint8_t(c[1]), std::uint8_t(c[2])});
        auto rig = std::make_unique<ServiceRig>(quietConfig());
        auto& board = rig->plug("SN1");
        auto& hub = rig->service->hub();
        QVERIFY(!hub.pulse(service::Source::Http, "SN1", 3, 60000));
        QVERIFY(QTest::qWaitFor([&] { return reportsOutputs(hub, "SN1", 4); }, kPatienceMs));
        const auto source = service::Source::Http;
        board::Failure failure;
        if (command == "mask")
            failure = hub.setOutputs(source, "SN1", 4);
        else if (command == "set")
            failure = hub.setOutput(source, "SN1", 3, true);
        else if (command == "toggle")
            failure = hub.toggleOutput(source, "SN1", 3);
        else if (command == "reset")
            failure = hub.reset(source, "SN1");
        else
            failure = hub.stopTimer(source, "SN1");
        QVERIFY2(!failure, failure.message.c_str());
        QVERIFY(QTest::qWaitFor([&] { return commandsOf(board) == expected; }, kPatienceMs));
        // A pulse still pending would be switched off by the stop.
        QCOMPARE(commandsAfterStopping(rig, board), expected);
    }

    void aBoardThatComesBackIsNotKnownUntilItReports()
    {
        Broker broker;
        auto config = mqttConfig(broker.port());
        config.http.enabled = true;
        config.http.port = 0;
        ServiceRig rig(config);
        // A board that reports only when told to.
        auto owned = std::make_unique<hid::VirtualBackend>();
        auto* backend = owned.get();
        rig.service->controller().addBackend(std::move(owned));
        auto& hub = rig.service->hub();
        Client watcher(broker.port());
        watcher.subscribe("vantrel16/VB1/#");
        const auto identity = sim::SimulatedBackend::boardIdentity("VB1");
        auto device = backend->plug(identity);
        QVERIFY(watcher.waitFor("vantrel16/VB1/availability", "online"));
        device->queueReport(statusReport(0x0005));
        QVERIFY(QTest::qWaitFor([&] { return jsonOf(watcher.last("vantrel16/VB1/state").value_or("{}")).value("outputs_mask").toInt() == 5; },
                                kPatienceMs));

        backend->unplug(device);
        QVERIFY(QTest::qWaitFor([&] { return !hub.find("VB1")->available; }, kPatienceMs));
        QVERIFY(!hub.find("VB1")->state);
        const int port = rig.service->http()->port();
        QVERIFY(jsonOf(ask(port, request("GET", "/api/v1/boards/VB1", port)).body).value("outputs_mask").isNull());

        watcher.clear();
        device = backend->plug(identity, device->path());
        QVERIFY(watcher.waitFor("vantrel16/VB1/availability", "online"));
        QVERIFY(jsonOf(ask(port, request("GET", "/api/v1/boards/VB1", port)).body).value("outputs_mask").isNull());
        QCOMPARE(hub.toggleOutput(service::Source::Mqtt, "VB1", 1).kind, board::Failure::Kind::StateUnknown);
        QCOMPARE(ask(port, request("POST", "/api/v1/boards/VB1/outputs", port, R"({"mask": 1})")).status, 409);
        QVERIFY(device->writes().empty());

        // Its first report is the first state published since it came back, every channel with it.
        device->queueReport(statusReport(0x0002));
        QVERIFY(QTest::qWaitFor([&] { return watcher.last("vantrel16/VB1/state").has_value(); }, kPatienceMs));
        for (const auto& message : watcher.messages()) {
            if (message.topic == "vantrel16/VB1/state") {
                QCOMPARE(jsonOf(message.payload).value("outputs_mask").toInt(), 2);
                break;
            }
        }
        QCOMPARE(watcher.last("vantrel16/VB1/output/1"), std::optional<std::string>("OFF"));
        QCOMPARE(watcher.last("vantrel16/VB1/output/2"), std::optional<std::string>("ON"));
    }

    // Boards repeat their report every 100 ms; the service reads the repeats only where they
    // count. A change debounced over three reports stands on the two repeats after it.
    void aDebouncedChangeStandsOnTheRepeatsThatFollowIt()
    {
        auto config = quietConfig();
        service::BoardSettings settings;
        settings.key = "SN1";
        settings.inputs.debounce = 3;
        config.boards.push_back(settings);
        ServiceRig rig(config);
        auto& board = rig.plug("SN1");
        const auto& hub = rig.service->hub();
        QVERIFY(QTest::qWaitFor([&] { return hub.find("SN1")->state.has_value(); }, kPatienceMs));
        board.change([](sim::BoardModel& model) {
            model.setLoopback(false);
            model.setInputs(0x0001);
        });
        QVERIFY(QTest::qWaitFor([&] { return hub.find("SN1")->state->inputs == 1; }, kPatienceMs));
        QCOMPARE(hub.find("SN1")->counts[0], std::uint64_t(1));
        const auto reports = hub.reportsOf(*hub.find("SN1")).count;
        QVERIFY(QTest::qWaitFor([&] { return hub.reportsOf(*hub.find("SN1")).count >= reports + 2; }, kPatienceMs));
    }

    // A second board with the same serial renames the first (a serial names a board only while
    // it is the only one): the board under the new name has seen none of the device's reports.
    void aBoardRenamedWhilePresentLearnsItsStateFromTheRepeats()
    {
        ServiceRig rig(quietConfig());
        auto& first = rig.plug("SN1");
        const auto& hub = rig.service->hub();
        QVERIFY(QTest::qWaitFor([&] { return hub.find("SN1")->state.has_value(); }, kPatienceMs));
        const std::string path = first.device()->path();
        rig.boards->attachBoard({}, "SN1");
        const auto renamed = [&]() -> const service::BoardRecord* {
            for (const auto* record : hub.boards()) {
                if (record->available && record->device.path == path && record->id != "SN1")
                    return record;
            }
            return nullptr;
        };
        QVERIFY(QTest::qWaitFor([&] { return renamed() && renamed()->state.has_value(); }, kPatienceMs));
    }

    void aFailedSaveOfTheOutputsToRestoreIsMadeAgain()
    {
        auto config = quietConfig();
        service::BoardSettings settings;
        settings.key = "SN7";
        settings.onStart = service::StartPolicy::Restore;
        config.boards.push_back(settings);
        ServiceRig rig(config);
        rig.plug("SN7");
        // The new file cannot be made while a directory has its name (root or not).
        QDir state(rig.state.path());
        QVERIFY(state.mkdir("outputs.new"));
        QVERIFY(!rig.service->hub().setOutput(service::Source::Mqtt, "SN7", 3, true));
        QVERIFY(state.rmdir("outputs.new"));
        QVERIFY(QTest::qWaitFor([&] { return service::RestoreStore(state.path().toStdString()).outputs("SN7") == 4; },
                                kPatienceMs));
    }
};

QTEST_GUILESS_MAIN(TestServiceHub)
#include "test_service_hub.moc"
