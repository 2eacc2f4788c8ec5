// The service's safety against a real mosquitto and virtual boards, with short timeouts: the
// trip on silence, the longest on-time, and the interlocks as the board's bytes show them, on
// MQTT, HTTP and Modbus.
#include "service_rig.h"
#include "http_client.h"

#include <QFile>
#include <QProcess>

using namespace testing;
using namespace std::chrono_literals;

namespace {

// The expected bytes come from board::switchCommand, so the tests compare which channels are
// switched and in what order, without spelling out the encoding themselves.
Bytes on(int channel)
{
    const auto c = board::switchCommand(channel, true);
    return {c.code, c.p1, c.p2};
}
Bytes off(int channel)
{
    const auto c = board::switchCommand(channel, false);
    return {c.code, c.p1, c.p2};
}

// Another program switching the board's outputs: the service sees it in the reports only.
void switchElsewhere(sim::SimulatedBoard& board, int channel, bool state)
{
    // Goes straight into the board's model, past the hub. Bytes applied this way do not turn up in
    // commandsOf, so an expected command list must leave them out.
    const auto c = board::switchCommand(channel, state);
    board.change([&](sim::BoardModel& model) { model.apply(std::vector<std::uint8_t>{c.code, c.p1, c.p2}); });
}

service::BoardSettings boardSettings(const std::string& serial, service::BoardSafety safety)
{
    service::BoardSettings settings;
    settings.key = serial;
    settings.safety = std::move(safety);
    return settings;
}

// Looks the board up by serial number among those plugged into the rig; a serial that isn't there
// ends the whole run, so callers get a valid reference without checking.
sim::SimulatedBoard& simBoard(const ServiceRig& rig, const std::string& serial)
{
    for (auto* board : rig.boards->boards()) {
        if (board->device()->info().serialNumber == serial)
            return *board;
    }
    qFatal("no virtual board %s", serial.c_str());
}

// The commands after the first `first`, a count the caller took earlier from commandsOf. With 3
// commands and first = 2 the last one comes back; the min keeps the start inside the list, so a
// count beyond its end gives an empty list.
std::vector<Bytes> commandsAfter(const sim::SimulatedBoard& board, std::size_t first)
{
    auto all = commandsOf(board);
    return {all.begin() + static_cast<std::ptrdiff_t>(std::min(first, all.size())), all.end()};
}

// pymodbus, one request per run: the answers' lines.
QStringList modbus(int port, const QString& request)
{
    QProcess client;
    client.start(PYTHON_PATH, {MODBUS_CLIENT_PATH, QString::number(port), request});
    // Waits with qWaitFor rather than QProcess::waitForFinished, because the service runs in this
    // process: the event loop has to keep turning for the client to get its answer.
    if (!client.waitForStarted(kPatienceMs) || !QTest::qWaitFor([&] { return client.state() == QProcess::NotRunning; }, kPatienceMs))
        return {"did not run"};
    return QString::fromUtf8(client.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
}

}  // namespace

// Each test builds its own Broker and ServiceRig, so nothing carries over from one to the next.
// Reports arrive through the event loop, which is why states are polled for up to kPatienceMs
// instead of being read once.
class TestServiceSafety : public QObject {
    Q_OBJECT
private slots:
    void silenceTripsTheBoardsThatAskAndAHeartbeatSwitchesNothingOn_data()
    {
        // The value does two jobs: it picks which timeout is shortened, and it is the exact reason
        // the trip must give.
        QTest::addColumn<QString>("silence");
        QTest::addColumn<QString>("back");
        QTest::newRow("no heartbeat, back over MQTT") << "heartbeat" << "mqtt";
        QTest::newRow("no heartbeat, back over HTTP") << "heartbeat" << "http";
        QTest::newRow("the broker stopped") << "broker" << "broker";
    }
    void silenceTripsTheBoardsThatAskAndAHeartbeatSwitchesNothingOn()
    {
        QFETCH(QString, silence);
        QFETCH(QString, back);
        Broker broker;
        auto config = mqttConfig(broker.port());
        config.http.enabled = true;
        config.http.address = "127.0.0.1";
        // Port 0 lets the system pick a free one; the test reads the real port from the running
        // service.
        config.http.port = 0;
        // Long enough for the few commands that set the scene; the test waits for it once.
        (silence == "heartbeat" ? config.safety.heartbeatTimeout : config.safety.brokerTimeout) = 1500ms;
        // Bit 0 is output 1, so the valve's safe state is output 1 on and the heater's is output 2
        // on. They differ so that each board can be seen to get its own.
        service::BoardSafety valve;
        valve.onSilence = service::SilencePolicy::Safe;
        valve.safeState = 0x0001;
        service::BoardSafety heater = valve;
        heater.safeState = 0x0002;
        config.boards = {boardSettings("SIM0001", valve), boardSettings("SIM0003", heater)};
        // SIM0002 has no settings and must stay untouched throughout. SIM0003 has settings but is
        // plugged in only after the trip.
        ServiceRig rig(config, {}, std::nullopt, {}, {"SIM0001", "SIM0002"});
        auto& hub = rig.service->hub();
        Client watcher(broker.port());
        QVERIFY(watcher.waitUntilListening("SIM0001"));
        watcher.subscribe("vantrel16/+/safety");
        QTRY_VERIFY_WITH_TIMEOUT(hub.find("SIM0001")->state && hub.find("SIM0002") && hub.find("SIM0002")->state, kPatienceMs);
        hub.heartbeat();
        // Outputs 5 to 8, which neither safe state contains, so a trip is sure to change what
        // SIM0001 reports.
        QVERIFY(!hub.setOutputs(service::Source::Http, "SIM0001", 0x00F0));
        QVERIFY(!hub.setOutputs(service::Source::Http, "SIM0002", 0x00F0));
        QTRY_VERIFY_WITH_TIMEOUT(reportsOutputs(hub, "SIM0001", 0x00F0) && reportsOutputs(hub, "SIM0002", 0x00F0), kPatienceMs);
        QVERIFY2(!hub.trip("SIM0001").tripped, "the scene took longer than the timeout to set");
        // The base for counting what the trip itself sends.
        const auto setUp = commandsOf(simBoard(rig, "SIM0001")).size();

        if (silence == "broker")
            broker.stop();
        QTRY_VERIFY_WITH_TIMEOUT(hub.trip("SIM0001").tripped, kPatienceMs);
        QCOMPARE(QString::fromStdString(hub.trip("SIM0001").reason), silence);
        QTRY_VERIFY_WITH_TIMEOUT(reportsOutputs(hub, "SIM0001", 0x0001), kPatienceMs);
        auto& sim1 = simBoard(rig, "SIM0001");
        // Going from 0x00F0 to 0x0001 changes five outputs, yet 16 commands are expected: the trip
        // also sends the channels that are already right.
        QTRY_COMPARE_WITH_TIMEOUT(commandsOf(sim1).size(), setUp + 16, kPatienceMs);  // every channel as the safe state has it
        QVERIFY(!hub.trip("SIM0002").tripped);
        // The time can't be known beforehand, so it is taken from the hub. The same text must then
        // appear on MQTT and inside the HTTP answer.
        const std::string tripped = "{\"tripped\": true, \"reason\": \"" + silence.toStdString() + "\", \"since\": \""
                                    + hub.trip("SIM0001").since + "\"}";
        // With the broker stopped the watcher can receive nothing, so this row relies on HTTP
        // alone.
        if (silence == "heartbeat")
            QVERIFY(watcher.waitFor("vantrel16/SIM0001/safety", tripped));
        const int http = rig.service->http()->port();
        const auto board = ask(http, request("GET", "/api/v1/boards/SIM0001", http)).body;
        QVERIFY2(board.find("\"safety\": " + tripped) != std::string::npos, board.c_str());
        const auto metrics = ask(http, request("GET", "/metrics", http)).body;
        // The line break is part of the match, so that 1 can't be mistaken for the start of a
        // longer number.
        QVERIFY(metrics.find("vantrel16_safety_tripped{board=\"SIM0001\"} 1\n") != std::string::npos);
        QVERIFY(metrics.find("vantrel16_safety_tripped{board=\"SIM0002\"} 0\n") != std::string::npos);

        // A board plugged in while the controller is silent goes to its safe state too.
        auto& late = rig.plug("SIM0003");
        QTRY_VERIFY_WITH_TIMEOUT(reportsOutputs(hub, "SIM0003", 0x0002), kPatienceMs);

        // Counted before the controller comes back, so that anything sent on its return would show
        // up in the comparison below.
        const auto before = commandsOf(sim1).size();
        if (back == "mqtt")
            watcher.publish("vantrel16/heartbeat", "alive");
        else if (back == "http")
            QCOMPARE(ask(http, request("POST", "/api/v1/heartbeat", http)).status, 200);
        else
            broker.start();
        QTRY_VERIFY_WITH_TIMEOUT(!hub.trip("SIM0001").tripped && !hub.trip("SIM0003").tripped, kPatienceMs);
        QVERIFY(watcher.waitFor("vantrel16/SIM0001/safety", "{\"tripped\": false}"));
        // Nothing switched back on: the next bytes the board gets are the next command's.
        QVERIFY(!hub.setOutput(service::Source::Http, "SIM0001", 9, true));
        // 0x0101 is output 1, still on from the safe state, plus output 9 (bit 8). Outputs 5 to 8
        // stay off.
        QTRY_VERIFY_WITH_TIMEOUT(reportsOutputs(hub, "SIM0001", 0x0101), kPatienceMs);
        QCOMPARE(commandsAfter(sim1, before), std::vector<Bytes>{on(9)});
        QVERIFY(reportsOutputs(hub, "SIM0002", 0x00F0));
        QVERIFY(reportsOutputs(hub, "SIM0003", 0x0002));
        (void)late;
    }

    void anOutputGoesOffAtItsLongestOnTime()
    {
        Broker broker;
        auto config = mqttConfig(broker.port());
        service::BoardSafety pump;
        // The index is the channel less one: maxOn[2] is output 3, maxOn[3] output 4 and maxOn[4]
        // output 5. Ten minutes for output 5 keeps it on for the whole test.
        pump.maxOn[2] = 300ms;
        pump.maxOn[3] = 300ms;
        pump.maxOn[4] = 600'000ms;
        config.boards = {boardSettings("SIM0001", pump)};
        // Declared outside the rig, so that the second service finds the directory the first one
        // wrote to.
        QTemporaryDir state;
        auto rig = std::make_unique<ServiceRig>(config, service::Secrets{}, std::nullopt, state.path(), std::vector<std::string>{"SIM0001"});
        auto& hub = rig->service->hub();
        Client client(broker.port());
        QVERIFY(client.waitUntilListening("SIM0001"));

        // Every output the service has seen on: an on shorter than the test's polling is seen too.
        std::uint16_t seenOn = 0;
        QObject seen;
        connect(&hub, &service::BoardHub::stateChanged, &seen, [&] {
            if (const auto* board = hub.find("SIM0001"); board && board->state)
                seenOn = static_cast<std::uint16_t>(seenOn | board->state->outputs);
        });

        // Through MQTT, and by another program: both go off.
        client.publish("vantrel16/SIM0001/output/3/set", "ON");
        QTRY_VERIFY_WITH_TIMEOUT(seenOn & 0x0004, kPatienceMs);
        switchElsewhere(simBoard(*rig, "SIM0001"), 4, true);
        QTRY_VERIFY_WITH_TIMEOUT(seenOn & 0x0008, kPatienceMs);
        QTRY_VERIFY_WITH_TIMEOUT(reportsOutputs(hub, "SIM0001", 0x0000), kPatienceMs);
        // At least one off for output 3 and one for output 4, both counted under Safety and not
        // under the source that switched them on.
        QVERIFY(hub.find("SIM0001")->commands[std::size_t(service::Source::Safety)] >= 2);

        // The time output 5 was first seen on outlives a restart, so its period goes on.
        QVERIFY(!hub.setOutput(service::Source::Http, "SIM0001", 5, true));
        // Reads the file afresh on each call. While it doesn't exist the result is empty, so the
        // polling below simply goes on.
        const auto kept = [&] {
            QFile file(state.filePath("on-since"));
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        };
        QTRY_VERIFY_WITH_TIMEOUT(kept().contains("SIM0001 5 "), kPatienceMs);
        const QByteArray first = kept();
        QVERIFY(rig->stop());
        // `hub` refers into this rig and must not be used from here on; the rest asks the new rig
        // for its hub.
        rig.reset();
        // The board keeps its outputs while the service is away: it shows output 5 on from its first report.
        rig = std::make_unique<ServiceRig>(config, service::Secrets{}, std::nullopt, state.path());
        switchElsewhere(rig->boards->attachBoard({}, "SIM0001"), 5, true);
        QTRY_VERIFY_WITH_TIMEOUT(reportsOutputs(rig->service->hub(), "SIM0001", 0x0010), kPatienceMs);
        // The whole file is compared, so a start time taken anew after the restart would fail
        // here.
        QCOMPARE(kept(), first);
    }

    void anInterlockSwitchesTheOtherOffWaitsForTheReportThenSwitchesOn()
    {
        Broker broker;
        auto config = mqttConfig(broker.port());
        config.http.enabled = true;
        config.http.address = "127.0.0.1";
        config.http.port = 0;
        config.modbus.enabled = true;
        config.modbus.address = "127.0.0.1";
        config.modbus.port = 0;
        service::BoardSafety motor;
        // One group, bits 0 and 1: outputs 1 and 2 must not be on together.
        motor.interlocks = {0x0003};
        motor.interlockGap = 200ms;
        auto settings = boardSettings("SIM0001", motor);
        settings.modbusUnit = 1;
        config.boards = {settings};
        ServiceRig rig(config, {}, std::nullopt, {}, {"SIM0001"});
        auto& hub = rig.service->hub();
        auto& sim = simBoard(rig, "SIM0001");
        Client client(broker.port());
        QVERIFY(client.waitUntilListening("SIM0001"));
        client.publish("vantrel16/SIM0001/output/2/set", "ON");
        QTRY_VERIFY_WITH_TIMEOUT(reportsOutputs(hub, "SIM0001", 0x0002), kPatienceMs);

        // What the board had been sent when the service first saw output 2 off.
        const auto before = commandsOf(sim).size();
        // Empty until the first report of 0x0000. The test ends with another such report, and the
        // check in the handler keeps that one from replacing the first snapshot.
        std::optional<std::vector<Bytes>> sentWhenOff;
        QObject watcher;
        connect(&hub, &service::BoardHub::stateChanged, &watcher, [&] {
            if (!sentWhenOff && reportsOutputs(hub, "SIM0001", 0x0000))
                sentWhenOff = commandsAfter(sim, before);
        });
        client.publish("vantrel16/SIM0001/output/1/set", "ON");
        QTRY_VERIFY_WITH_TIMEOUT(reportsOutputs(hub, "SIM0001", 0x0001), kPatienceMs);
        QCOMPARE(commandsAfter(sim, before), (std::vector<Bytes>{off(2), on(1)}));
        QVERIFY(sentWhenOff);
        // When output 2 was first reported off, on(1) had not been sent yet: the service waited
        // for the report, not merely for its own off command.
        QCOMPARE(*sentWhenOff, std::vector<Bytes>{off(2)});

        // Two of the group at once: refused on every interface, and nothing sent.
        const int http = rig.service->http()->port();
        const auto both = ask(http, request("POST", "/api/v1/boards/SIM0001/outputs", http, R"({"1": true, "2": true})"));
        QCOMPARE(both.status, 400);
        QVERIFY2(both.body.find("\"code\": \"interlock\"") != std::string::npos, both.body.c_str());
        // Mask 3 is the same pair, outputs 1 and 2, given as bits.
        QCOMPARE(ask(http, request("POST", "/api/v1/boards/SIM0001/outputs", http, R"({"mask": 3})")).status, 400);
        const int unit = rig.service->modbus()->port();
        // Exception 3 is Modbus's "illegal data value". Coils and register are separate ways in,
        // so both are tried.
        QCOMPARE(modbus(unit, "write_coils:1:0:1,1"), QStringList{"exception 3"});
        QCOMPARE(modbus(unit, "write_register:1:0:3"), QStringList{"exception 3"});
        // Still just off(2) and on(1): none of the four refused requests reached the board.
        QCOMPARE(commandsAfter(sim, before).size(), std::size_t(2));

        // Another program switched the other on too: the whole group goes off.
        switchElsewhere(sim, 2, true);
        QTRY_VERIFY_WITH_TIMEOUT(reportsOutputs(hub, "SIM0001", 0x0000), kPatienceMs);
        // The other program's on(2) is not in the list. The service adds off(1) and off(2), and
        // does not switch output 1 back on.
        QCOMPARE(commandsAfter(sim, before), (std::vector<Bytes>{off(2), on(1), off(1), off(2)}));
    }
};

// The Q_OBJECT class is defined in this .cpp, so moc's output has to be included after it; its
// name follows the file's and must change with it.
QTEST_MAIN(TestServiceSafety)
#include "test_service_safety.moc"
