// vantrel16d's GET /metrics: checked by Prometheus's own promtool, and its values after a known
// sequence of commands from MQTT, HTTP and Modbus, a re-plug and a failed write.
#include "tests/service/http_client.h"
#include "tests/service/service_rig.h"

using namespace testing;

namespace {

constexpr char kToken[] = "s3cret-token";

std::string withToken()
{
    return std::string("Authorization: Bearer ") + kToken + "\r\n";
}

// The value of the sample written exactly as `name`, or -1 when there is none.
double valueOf(const std::string& text, const std::string& name)
{
    const auto at = text.find("\n" + name + " ");
    return at == std::string::npos ? -1 : std::stod(text.substr(at + name.size() + 2));
}

// Runs promtool on `text`; its output, empty when it finds nothing wrong.
QString promtool(const std::string& text)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    const QString program = qEnvironmentVariable("PROMTOOL", QStringLiteral("promtool"));
    process.start(program, {"check", "metrics"});
    if (!process.waitForStarted(kPatienceMs))
        return program + " did not start (tests/service/fetch_promtool.sh unpacks it)";
    process.write(QByteArray::fromStdString(text));
    process.closeWriteChannel();
    process.waitForFinished(kPatienceMs);
    const QString said = QString::fromUtf8(process.readAll());
    return process.exitCode() == 0 ? said : "exit " + QString::number(process.exitCode()) + ": " + said;
}

}  // namespace

class TestServiceMetrics : public QObject {
    Q_OBJECT
private slots:
    void countsWhatHappened()
    {
        Broker broker;
        auto config = mqttConfig(broker.port());
        config.http.enabled = true;
        config.http.port = 0;
        config.modbus.enabled = true;
        config.modbus.address = "127.0.0.1";
        config.modbus.port = 0;
        service::BoardSettings unit;
        unit.key = "SN1";
        unit.modbusUnit = 1;
        config.boards.push_back(unit);
        service::Secrets secrets;
        secrets.httpToken = kToken;
        ServiceRig rig(config, secrets);
        Client client(broker.port());
        auto* board = &rig.plug("SN1");
        QVERIFY(client.waitUntilListening("SN1"));
        // The first report sets where the inputs start: an input already on in it is no edge.
        QVERIFY(QTest::qWaitFor([&] { return reportsOutputs(rig.service->hub(), "SN1", 0); }, kPatienceMs));
        const int port = rig.service->http()->port();
        const auto metrics = [&] { return ask(port, request("GET", "/metrics", port, {}, withToken())); };

        // One command from each source but safety; Modbus writes the mask and starts the timer at once.
        client.publish("vantrel16/SN1/output/1/set", "ON");
        QVERIFY(QTest::qWaitFor([&] { return reportsOutputs(rig.service->hub(), "SN1", 0x0001); }, kPatienceMs));
        QCOMPARE(ask(port, request("POST", "/api/v1/boards/SN1/outputs", port, R"({"2": true})", withToken())).status, 200);
        const int modbus = rig.service->modbus()->port();
        const auto written = whileServing([modbus] {
            const int fd = connectWithPatience(modbus);
            // Write registers 0 and 1: mask 0x0003, timer 10 s.
            const std::string frame("\x00\x01\x00\x00\x00\x0B\x01\x10\x00\x00\x00\x02\x04\x00\x03\x00\x0A", 17);
            sendAll(fd, frame);
            char answer[32];
            const auto n = ::recv(fd, answer, sizeof answer, 0);
            ::close(fd);
            return n == 12 && answer[7] == 0x10;
        });
        QVERIFY(written);
        QVERIFY(QTest::qWaitFor([&] { return reportsOutputs(rig.service->hub(), "SN1", 0x0003); }, kPatienceMs));

        // The states as reported; counters survive a re-plug; a write that fails is counted.
        const std::string before = metrics().body;
        for (const char* name : {R"(vantrel16_output{board="SN1",channel="2"})", R"(vantrel16_input{board="SN1",channel="2"})"})
            QVERIFY2(valueOf(before, name) == 1, name);
        QCOMPARE(valueOf(before, R"(vantrel16_output{board="SN1",channel="3"})"), 0.0);
        rig.unplug(*board);
        QCOMPARE(valueOf(metrics().body, R"(vantrel16_board_available{board="SN1"})"), 0.0);
        board = &rig.plug("SN1");
        // The new board's first report (all off), not the state kept from before.
        QVERIFY(QTest::qWaitFor([&] { return reportsOutputs(rig.service->hub(), "SN1", 0); }, kPatienceMs));
        board->device()->setWriteFails(true);
        QCOMPARE(ask(port, request("POST", "/api/v1/boards/SN1/outputs", port, R"({"3": true})", withToken())).status, 503);

        auto reply = metrics();
        QCOMPARE(reply.status, 200);
        QCOMPARE(reply.headers["content-type"], std::string("text/plain; version=0.0.4; charset=utf-8"));
        const std::string& text = reply.body;
        QCOMPARE(promtool(text), QString());
        const std::pair<const char*, double> expected[] = {
            {R"(vantrel16_commands_total{board="SN1",source="mqtt"})", 1},
            {R"(vantrel16_commands_total{board="SN1",source="http"})", 2},
            {R"(vantrel16_commands_total{board="SN1",source="modbus"})", 2},
            {R"(vantrel16_commands_total{board="SN1",source="safety"})", 0},
            {R"(vantrel16_write_failures_total{board="SN1"})", 1},
            {R"(vantrel16_board_available{board="SN1"})", 1},
            {R"(vantrel16_output{board="SN1",channel="1"})", 0},  // a new board starts off
            // Inputs follow outputs on these boards: 1 and 2 rose once each, and their fall at the
            // re-plug counts nothing.
            {R"(vantrel16_input_rising_total{board="SN1",channel="1"})", 1},
            {R"(vantrel16_input_rising_total{board="SN1",channel="2"})", 1},
            {R"(vantrel16_input_rising_total{board="SN1",channel="3"})", 0},
            {"vantrel16_mqtt_connected", 1},
        };
        for (const auto& [name, value] : expected)
            QVERIFY2(valueOf(text, name) == value, name);
        const std::string reports = R"(vantrel16_reports_total{board="SN1"})";
        QVERIFY(valueOf(text, reports) > valueOf(before, reports));
        const double age = valueOf(text, R"(vantrel16_report_age_seconds{board="SN1"})");
        QVERIFY(age >= 0 && age < 60);
        QVERIFY(valueOf(text, "process_resident_memory_bytes") > 0);
        QVERIFY(valueOf(text, "process_start_time_seconds") > 1.6e9);

        // The API's rules: the token, and no method but GET.
        QCOMPARE(ask(port, request("GET", "/metrics", port)).status, 401);
        QCOMPARE(ask(port, request("POST", "/metrics", port, "{}", withToken())).status, 405);
        broker.stop();
        QVERIFY(QTest::qWaitFor([&] { return valueOf(metrics().body, "vantrel16_mqtt_connected") == 0; }, kPatienceMs));
    }
};

QTEST_GUILESS_MAIN(TestServiceMetrics)
#include "test_service_metrics.moc"
