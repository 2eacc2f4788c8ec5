// vantrel16d's configuration file: what it takes, and for everything it does not, the file, the
// line and what is wrong.
#include "service/hub/config.h"

#include <QTest>

#include <chrono>

using namespace service;

// Except for the last one, the tests hand text straight to parseConfig(), whose second argument is
// the name that stands in front of its errors. The result holds either a configuration or an error
// text.
class TestServiceConfig : public QObject {
    Q_OBJECT
private slots:
    void aFullConfiguration()
    {
        // Written with varied spellings on purpose: lists split by commas, by spaces or both, a
        // range among single channels, names outside ASCII, and an IPv6 address in brackets.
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
safe_state = 0x0011
on_silence = safe
max_on.3 = 600000
max_on.16 = 1
interlock = 1,2; 3-4,6
interlock_gap_ms = 100

[safety]
heartbeat_timeout = 30
broker_timeout = 60
)",
                                        "d.conf");
        // Prints the parser's own message on failure and leaves the test before the empty result
        // would be dereferenced below.
        QVERIFY2(result.config, result.error.c_str());
        const Config& c = *result.config;
        // Neither is a key of its own: a url being there enables MQTT, and its mqtts scheme turns
        // TLS on.
        QVERIFY(c.mqtt.enabled && c.mqtt.tls);
        QCOMPARE(c.mqtt.host, std::string("broker.lab"));
        QCOMPARE(c.mqtt.port, 8884);
        QCOMPARE(c.mqtt.baseTopic, std::string("lab/io"));
        QVERIFY(!c.mqtt.discovery);
        QCOMPARE(c.mqtt.discoveryPrefix, std::string("ha"));
        // The brackets only separate an IPv6 address from the port, and are not part of the stored
        // address.
        QCOMPARE(c.http.address, std::string("::1"));
        QCOMPARE(c.http.port, 9000);
        QCOMPARE(c.http.hosts, (std::vector<std::string>{"relays.lab", "relays.lab.example.org", "10.0.0.5"}));
        QCOMPARE(c.boards.size(), std::size_t(1));
        QCOMPARE(c.boards[0].key, std::string("SN90"));
        QCOMPARE(c.boards[0].alias, std::string("pump-room"));
        // The arrays count from 0 and the keys from 1, so output1 is index 0 and input16 is index
        // 15.
        QCOMPARE(c.boards[0].outputNames[0], std::string("Насос 1"));
        QCOMPARE(c.boards[0].inputNames[15], std::string("Дверь"));
        QVERIFY(c.boards[0].onStart == StartPolicy::Restore);
        QVERIFY(c.boards[0].onStop == StopPolicy::Off);
        QVERIFY(!c.boards[0].discovery);
        // A board section that says nothing about discovery has it on, which shows that the `off`
        // checked above really came from the file.
        QVERIFY(parseConfig("[board A]\n", "x").config->boards[0].discovery);
        // Channels 5, 6 and 16 are bits 4, 5 and 15: 0x0010 + 0x0020 + 0x8000 = 0x8030.
        QCOMPARE(c.boards[0].inputs.invert, std::uint16_t(0x8030));
        QCOMPARE(c.boards[0].inputs.debounce, 3);
        // The file gives these two in seconds and the configuration keeps milliseconds: 30 becomes
        // 30,000. The max_on keys are in milliseconds already.
        QCOMPARE(c.safety.heartbeatTimeout, std::chrono::milliseconds(30'000));
        QCOMPARE(c.safety.brokerTimeout, std::chrono::milliseconds(60'000));
        const BoardSafety& safety = c.boards[0].safety;
        QCOMPARE(safety.safeState, std::uint16_t(0x0011));
        QVERIFY(safety.onSilence == SilencePolicy::Safe);
        QCOMPARE(safety.maxOn[2], std::chrono::milliseconds(600'000));
        QCOMPARE(safety.maxOn[15], std::chrono::milliseconds(1));
        // Output 1 has no max_on line and keeps 0, which stands for no limit. That is why the file
        // itself may not say 0, as a row further down checks.
        QCOMPARE(safety.maxOn[0], std::chrono::milliseconds(0));
        // A semicolon ends a group; commas and ranges work inside one. "3-4,6" is bits 2, 3 and 5:
        // 0x0004 + 0x0008 + 0x0020 = 0x002C.
        QCOMPARE(safety.interlocks, (std::vector<std::uint16_t>{0x0003, 0x002C}));
        QCOMPARE(safety.interlockGap, std::chrono::milliseconds(100));
    }

    void defaults()
    {
        // An empty text is a valid configuration, not an error, and gives the defaults checked
        // below.
        const auto result = parseConfig("", "empty.conf");
        QVERIFY(result.config);
        QVERIFY(!result.config->mqtt.enabled);  // no url, no MQTT
        QVERIFY(result.config->http.enabled);
        QCOMPARE(result.config->http.address, std::string("127.0.0.1"));
        QCOMPARE(result.config->http.port, 8016);
        // Without a port in the url the usual one for plain MQTT is taken.
        QCOMPARE(parseConfig("[mqtt]\nurl = mqtt://localhost\n", "x").config->mqtt.port, 1883);
        QCOMPARE(parseConfig("[http]\nlisten = off\n", "x").config->http.enabled, false);
        // Safety is off unless asked for.
        const Config& c = *result.config;
        QCOMPARE(c.safety.heartbeatTimeout.count(), 0);
        QCOMPARE(c.safety.brokerTimeout.count(), 0);
        // Taken by value: the parse result is a temporary and is gone at the end of this
        // statement.
        const auto board = parseConfig("[board A]\n", "x").config->boards[0].safety;
        QVERIFY(board.onSilence == SilencePolicy::Keep);
        QCOMPARE(board.safeState, std::uint16_t(0));
        QVERIFY(board.interlocks.empty());
    }

    // `error` is only the beginning of the message expected; whatever the parser adds after it is
    // not checked. Lines count from 1, and blank lines count too.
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
        // output17 does not exist as a key, so it is reported as unknown. max_on.17 further down
        // is recognised as a max_on key and gets a message about its output instead.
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
        QTest::newRow("unknown safety key") << "[safety]\nheartbeat_timout = 30\n" << "d.conf:2: unknown key 'heartbeat_timout' in [safety]";
        QTest::newRow("heartbeat not a number") << "[safety]\nheartbeat_timeout = 30s\n" << "d.conf:2: bad heartbeat_timeout '30s': use 0-86400 seconds";
        // Zero is refused here, while heartbeat_timeout accepts 0. The url is present so that the
        // value is the only mistake in the text.
        QTest::newRow("broker_timeout 0") << "[mqtt]\nurl = mqtt://h\n[safety]\nbroker_timeout = 0\n" << "d.conf:4: bad broker_timeout '0': use 1-86400";
        QTest::newRow("broker_timeout without a broker") << "[safety]\n\nbroker_timeout = 60\n" << "d.conf:3: broker_timeout needs a broker";
        QTest::newRow("safety twice") << "[safety]\n[safety]\n" << "d.conf:2: section [safety] appears twice";
        // 0x10000 is one above the largest mask of 16 outputs and would become 0 if it were simply
        // cut to 16 bits.
        QTest::newRow("safe_state above 16 bits") << "[board A]\nsafe_state = 0x10000\n" << "d.conf:2: bad safe_state '0x10000'";
        QTest::newRow("bad on_silence") << "[board A]\non_silence = off\n" << "d.conf:2: bad on_silence 'off': use keep or safe";
        // The value is valid by itself, but with both timeouts off no silence could be noticed.
        // The error points at the board's line that asks for it.
        QTest::newRow("on_silence with no silence") << "[board A]\nname = x\non_silence = safe\n" << "d.conf:3: on_silence = safe needs heartbeat_timeout or broker_timeout";
        // The upper end, 604,800,000 ms, is seven days.
        QTest::newRow("max_on 0") << "[board A]\nmax_on.3 = 0\n" << "d.conf:2: bad max_on.3 '0': use 1-604800000 ms";
        QTest::newRow("max_on of output 17") << "[board A]\nmax_on.17 = 1000\n" << "d.conf:2: bad key 'max_on.17' in [board A]: max_on.N takes an output 1-16";
        QTest::newRow("max_on without an output") << "[board A]\nmax_on = 1000\n" << "d.conf:2: unknown key 'max_on' in [board A]";
        QTest::newRow("max_on twice") << "[board A]\nmax_on.3 = 1000\nmax_on.3 = 2000\n" << "d.conf:3: 'max_on.3' appears twice";
        QTest::newRow("output in two groups") << "[board A]\ninterlock = 1,2; 2,3\n" << "d.conf:2: bad interlock '1,2; 2,3': output 2 is in two groups";
        QTest::newRow("interlock channel 17") << "[board A]\ninterlock = 16,17\n" << "d.conf:2: bad interlock '16,17': bad channel '17'";
        QTest::newRow("interlock group of one") << "[board A]\ninterlock = 1,2; 3\n" << "d.conf:2: bad interlock '1,2; 3': a group holds two outputs or more";
        // Two semicolons in a row leave a group with nothing in it, which is an error and not
        // skipped.
        QTest::newRow("interlock empty group") << "[board A]\ninterlock = 1,2;;3,4\n" << "d.conf:2: bad interlock '1,2;;3,4'";
        QTest::newRow("interlock gap too long") << "[board A]\ninterlock_gap_ms = 60001\n" << "d.conf:2: bad interlock_gap_ms '60001': use 0-60000 ms";
        // 3 is bits 0 and 1, outputs 1 and 2, which the group forbids together. The message shows
        // the value in hexadecimal although the file has it in decimal.
        QTest::newRow("safe state against an interlock") << "[board A]\ninterlock = 1,2\nsafe_state = 3\n" << "d.conf:3: safe_state 0x0003 switches on outputs 1,2, which are interlocked";
        // The repeat is found with another key in between, and is placed on the line of the second
        // one.
        QTest::newRow("key twice") << "[board A]\nname = x\non_start = off\nname = y\n" << "d.conf:4: 'name' appears twice in [board A]";
    }
    void mistakesNameTheFileTheLineAndWhatIsWrong()
    {
        QFETCH(QString, text);
        QFETCH(QString, error);
        const auto result = parseConfig(text.toStdString(), "d.conf");
        // One mistake is enough for no configuration at all: the caller does not get the part that
        // was read before it.
        QVERIFY(!result.config);
        // Asks whether the error starts with the expected text: searching backwards from position
        // 0 can match only there.
        QVERIFY2(result.error.rfind(error.toStdString(), 0) == 0, result.error.c_str());
    }

    void aMissingFileIsAnErrorOnlyWhenNamed()
    {
        // `true` lets a missing file pass and gives a configuration all the same; `false`, for a
        // file that was named, makes it an error. That error has no line number, as no line was
        // read.
        QVERIFY(loadConfig("/nonexistent/vantrel16d.conf", true).config);
        const auto named = loadConfig("/nonexistent/vantrel16d.conf", false);
        QVERIFY(!named.config);
        QCOMPARE(named.error, std::string("/nonexistent/vantrel16d.conf: cannot be read"));
    }
};

// Parsing needs no event loop, so no application object is made.
QTEST_APPLESS_MAIN(TestServiceConfig)
#include "test_service_config.moc"
