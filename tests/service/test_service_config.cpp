// vantrel16d's configuration file: what it takes, and for everything it does not, the file, the
// line and what is wrong.
#include "service/hub/config.h"

#include <QTest>

using namespace service;

class TestServiceConfig : public QObject {
    Q_OBJECT
private slots:
    void aFullConfiguration()
    {
        const auto result = parseConfig(R"(# the lab's service
[mqtt]
url = mqtts://broker.lab:8884
username = vantrel16
password_file = /etc/vantrel16/mqtt-password
ca_file = /etc/ssl/ca.pem
client_id = lab1
base_topic = lab/io
discovery = off
discovery_prefix = ha

[http]
listen = [::1]:9000
token_file = /etc/vantrel16/token
hosts = relays.lab, relays.lab.example.org 10.0.0.5

[board SN90]
alias = pump-room
name = Насосная
output1 = Насос 1
input16 = Дверь
on_start = restore
on_stop = off
discovery = off
invert = 5,6 16
debounce = 3
)",
                                        "d.conf");
        QVERIFY2(result.config, result.error.c_str());
        const Config& c = *result.config;
        QVERIFY(c.mqtt.enabled && c.mqtt.tls);
        QCOMPARE(c.mqtt.host, std::string("broker.lab"));
        QCOMPARE(c.mqtt.port, 8884);
        QCOMPARE(c.mqtt.baseTopic, std::string("lab/io"));
        QVERIFY(!c.mqtt.discovery);
        QCOMPARE(c.mqtt.discoveryPrefix, std::string("ha"));
        QCOMPARE(c.http.address, std::string("::1"));
        QCOMPARE(c.http.port, 9000);
        QCOMPARE(c.http.hosts, (std::vector<std::string>{"relays.lab", "relays.lab.example.org", "10.0.0.5"}));
        QCOMPARE(c.boards.size(), std::size_t(1));
        QCOMPARE(c.boards[0].key, std::string("SN90"));
        QCOMPARE(c.boards[0].alias, std::string("pump-room"));
        QCOMPARE(c.boards[0].outputNames[0], std::string("Насос 1"));
        QCOMPARE(c.boards[0].inputNames[15], std::string("Дверь"));
        QVERIFY(c.boards[0].onStart == StartPolicy::Restore);
        QVERIFY(c.boards[0].onStop == StopPolicy::Off);
        QVERIFY(!c.boards[0].discovery);
        QVERIFY(parseConfig("[board A]\n", "x").config->boards[0].discovery);
        QCOMPARE(c.boards[0].inputs.invert, std::uint16_t(0x8030));
        QCOMPARE(c.boards[0].inputs.debounce, 3);
    }

    void defaults()
    {
        const auto result = parseConfig("", "empty.conf");
        QVERIFY(result.config);
        QVERIFY(!result.config->mqtt.enabled);  // no url, no MQTT
        QVERIFY(result.config->http.enabled);
        QCOMPARE(result.config->http.address, std::string("127.0.0.1"));
        QCOMPARE(result.config->http.port, 8016);
        QCOMPARE(parseConfig("[mqtt]\nurl = mqtt://localhost\n", "x").config->mqtt.port, 1883);
        QCOMPARE(parseConfig("[http]\nlisten = off\n", "x").config->http.enabled, false);
    }

    void mistakesNameTheFileTheLineAndWhatIsWrong_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("error");
        QTest::newRow("unknown key") << "[mqtt]\nurl = mqtt://h\nhost = h\n" << "d.conf:3: unknown key 'host' in [mqtt]";
        QTest::newRow("unknown section") << "\n[serial]\n" << "d.conf:2: unknown section [serial]";
        QTest::newRow("before any section") << "url = mqtt://h\n" << "d.conf:1: 'url' comes before any section";
        QTest::newRow("no equals sign") << "[http]\nlisten\n" << "d.conf:2: expected key = value";
        QTest::newRow("bad scheme") << "[mqtt]\nurl = http://h\n" << "d.conf:2: bad url 'http://h'";
        QTest::newRow("bad port") << "[mqtt]\nurl = mqtt://h:99999\n" << "d.conf:2: bad port";
        QTest::newRow("bad listen") << "[http]\nlisten = everywhere\n" << "d.conf:2: bad listen 'everywhere'";
        QTest::newRow("bad host") << "[http]\nhosts = a.example http://b.example\n" << "d.conf:2: bad host 'http://b.example'";
        QTest::newRow("bad on_start") << "[board A]\non_start = maybe\n" << "d.conf:2: bad on_start 'maybe': use keep, off or restore";
        QTest::newRow("bad on_stop") << "[board A]\non_stop = restore\n" << "d.conf:2: bad on_stop 'restore': use keep or off";
        QTest::newRow("channel 17") << "[board A]\noutput17 = x\n" << "d.conf:2: unknown key 'output17' in [board A]";
        QTest::newRow("bad alias") << "[board A]\nalias = a/b\n" << "d.conf:2: bad alias 'a/b'";
        QTest::newRow("wildcard topic") << "[mqtt]\nbase_topic = a/#\n" << "d.conf:2: bad base_topic 'a/#'";
        QTest::newRow("duplicate alias") << "[board A]\nalias = x\n[board B]\nalias = x\n"
                                         << "d.conf:3: alias 'x' is used twice (also by [board A] on line 1)";
        QTest::newRow("section twice") << "[board A]\n[board A]\n" << "d.conf:2: [board A] appears twice";
        QTest::newRow("bad discovery") << "[mqtt]\ndiscovery = perhaps\n" << "d.conf:2: bad discovery 'perhaps'";
        QTest::newRow("bad board discovery") << "[board A]\nname = x\ndiscovery = later\n"
                                             << "d.conf:3: bad discovery 'later': use true or false";
        QTest::newRow("invert 17") << "[board A]\ninvert = 5,17\n" << "d.conf:2: bad invert '5,17': bad channel '17'";
        QTest::newRow("invert nothing") << "[board A]\ninvert =\n" << "d.conf:2: bad invert '': no channel given";
        QTest::newRow("debounce 0") << "[board A]\n\ndebounce = 0\n" << "d.conf:3: bad debounce '0': use 1-600 status reports";
        QTest::newRow("debounce not a number") << "[board A]\ndebounce = 2x\n" << "d.conf:2: bad debounce '2x'";
        QTest::newRow("key twice") << "[board A]\nname = x\non_start = off\nname = y\n" << "d.conf:4: 'name' appears twice in [board A]";
    }
    void mistakesNameTheFileTheLineAndWhatIsWrong()
    {
        QFETCH(QString, text);
        QFETCH(QString, error);
        const auto result = parseConfig(text.toStdString(), "d.conf");
        QVERIFY(!result.config);
        QVERIFY2(result.error.rfind(error.toStdString(), 0) == 0, result.error.c_str());
    }

    void aMissingFileIsAnErrorOnlyWhenNamed()
    {
        QVERIFY(loadConfig("/nonexistent/vantrel16d.conf", true).config);
        const auto named = loadConfig("/nonexistent/vantrel16d.conf", false);
        QVERIFY(!named.config);
        QCOMPARE(named.error, std::string("/nonexistent/vantrel16d.conf: cannot be read"));
    }
};

QTEST_APPLESS_MAIN(TestServiceConfig)
#include "test_service_config.moc"
