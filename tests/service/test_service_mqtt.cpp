// vantrel16d on a real broker: its retained topics, the Home Assistant discovery message, each
// command topic down to the bytes at the board, payloads it must not act on, broker outages,
// two services on one broker, and restoring the outputs across restarts and re-plugs.
#include "tests/service/daemon_process.h"
#include "tests/service/service_rig.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>

#include <algorithm>
#include <cstring>

using namespace testing;

namespace {

// Drives a Vantrel 16 service against a real MQTT broker and compares what comes out at both ends:
// the messages clients see on the topics, and the command bytes the simulated boards recorded.
// Most tests run the service inside the test process through ServiceRig, so waiting with qWaitFor
// also keeps its event loop turning; two start it as a separate process, to measure it or to kill
// it. The broker is declared before the service that uses it, and so outlives it. The usual order
// is to wait until the service has published or listens, then publish a command, then wait for the
// effect.
QJsonObject jsonOf(const std::string& text)
{
    // Text that is not a JSON object gives an empty object here, so a bad payload shows up as a
    // failed comparison of its fields and not as a crash.
    return QJsonDocument::fromJson(QByteArray::fromStdString(text)).object();
}

// A figure of /proc/<pid>/status, in KiB: VmRSS (memory now), VmHWM (the most it ever held).
qint64 memoryKiB(qint64 pid, const char* field)
{
    // The kernel makes this text when it is read, so a new call gives the current figures of the
    // process.
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    // A process that has gone has no such file, and the result is -1, which no real figure can be.
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    // Files under /proc report a size of 0, so the whole text is read at once and then split,
    // without relying on the size to find the end.
    for (const auto& line : status.readAll().split('\n')) {
        // The field is passed with its colon. For "VmRSS:" and a line "VmRSS:", tab, "5120 kB",
        // mid(6 + 1) skips the name and the tab, trimming drops the padding, and the part before
        // the space gives 5120.
        if (line.startsWith(field))
            return line.mid(int(std::strlen(field)) + 1).trimmed().split(' ')[0].toLongLong();
    }
    return -1;
}

}  // namespace

// Under a sanitizer the allocator keeps what is freed (quarantine, shadow memory), so the
// process's memory says nothing about our own; the log's size still does.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kMemoryTellsOurs = false;
#else
// A constant tested with a plain if, not with the preprocessor, keeps the memory checks compiling
// in sanitizer builds too, where they are merely skipped.
constexpr bool kMemoryTellsOurs = true;
#endif

// Qt Test runs each private slot as a test, and a slot whose name ends in _data fills the table of
// rows for the test it is named after. The class has no fields: a test builds its own broker and
// service, so no retained topic or counter passes from one test to the next.
class TestServiceMqtt : public QObject {
    Q_OBJECT
private slots:
    // Takes one snapshot of the retained topics after the first plug, then follows the
    // availability through a re-plug, and last asks for everything again the way Home Assistant
    // does.
    void retainedTopicsFollowTheBoards()
    {
        Broker broker;
        ServiceRig rig(mqttConfig(broker.port()));
        Client watcher(broker.port());
        watcher.subscribe("vantrel16/#");
        auto& board = rig.plug("SN90");
        // The state topic serves as the sign that the board has been published; a snapshot taken
        // before that could miss topics.
        QVERIFY(QTest::qWaitFor([&] { return watcher.last("vantrel16/SN90/state").has_value(); }, kPatienceMs));

        // A client that connects after the publishing gets on subscribing just what the broker
        // retained, so a topic sent without the retain flag would be missing here.
        Client fresh(broker.port(), "fresh");
        auto kept = fresh.retained("vantrel16/#");
        // Indexing the map adds an empty string for a missing topic, which then fails the
        // comparison. QCOMPARE returns from the test when it fails, so such an added entry cannot
        // disturb the count of topics further down.
        QCOMPARE(kept["vantrel16/bridge/status"], std::string("online"));
        QCOMPARE(kept["vantrel16/SN90/availability"], std::string("online"));
        QCOMPARE(kept["vantrel16/SN90/timer"], std::string(R"({"running": false, "period": 0})"));
        QCOMPARE(kept["vantrel16/SN90/safety"], std::string(R"({"tripped": false})"));
        for (int k = 1; k <= 16; ++k) {
            QCOMPARE(kept["vantrel16/SN90/output/" + std::to_string(k)], std::string("OFF"));
            QCOMPARE(kept["vantrel16/SN90/input/" + std::to_string(k)], std::string("OFF"));
            QCOMPARE(kept["vantrel16/SN90/input/" + std::to_string(k) + "/count"], std::string("0"));
        }
        const auto state = jsonOf(kept["vantrel16/SN90/state"]);
        QCOMPARE(state.value("id").toString(), QString("SN90"));
        QCOMPARE(state.value("name").toString(), QString("Vantrel 16 (SN90)"));
        QCOMPARE(state.value("serial").toString(), QString("SN90"));
        QCOMPARE(state.value("outputs_mask").toInt(), 0);
        QCOMPARE(state.value("outputs").toArray().size(), 16);
        // The sum is 53. The exact number also catches a topic that is retained and should not be,
        // which the lookups above would not notice.
        QCOMPARE(kept.size(), std::size_t(1 + 1 + 1 + 32 + 16 + 1 + 1));  // bridge, availability, timer, channels, counters, state, safety

        rig.unplug(board);
        QVERIFY(watcher.waitFor("vantrel16/SN90/availability", "offline"));
        rig.plug("SN90");
        QVERIFY(watcher.waitFor("vantrel16/SN90/availability", "online"));

        // Home Assistant announcing itself gets everything again, the discovery message too.
        Client homeAssistant(broker.port(), "ha");
        homeAssistant.subscribe("homeassistant/device/#");
        homeAssistant.subscribe("vantrel16/#");
        // Drops the retained copies that subscribing brought, so that what is found below was sent
        // in answer to the announcement.
        homeAssistant.clear();
        homeAssistant.publish("homeassistant/status", "online");
        QVERIFY(QTest::qWaitFor([&] { return homeAssistant.last("homeassistant/device/vantrel16_SN90/config").has_value()
                                          && homeAssistant.last("vantrel16/SN90/output/16").has_value(); },
                                kPatienceMs));
    }

    // Names the first output and the last input and leaves the others unnamed, so that switches,
    // inputs and counters are each checked once with a configured name and once with the numbered
    // default.
    void discoveryMessage()
    {
        Broker broker;
        auto config = mqttConfig(broker.port());
        service::BoardSettings named;
        named.key = "SN90";
        named.alias = "bench";
        named.name = "Стенд";
        // The name arrays count from 0 and the channels from 1: index 0 is out01, and index 15 in
        // the next line is in16.
        named.outputNames[0] = "Насос";
        named.inputNames[15] = "Дверь";
        config.boards.push_back(named);
        ServiceRig rig(config);
        Client ha(broker.port(), "ha");
        ha.subscribe("homeassistant/#");
        rig.plug("SN90");
        // Home Assistant knows the board by its own id; the alias names the topics.
        QVERIFY(QTest::qWaitFor([&] { return ha.last("homeassistant/device/vantrel16_SN90/config").has_value(); }, kPatienceMs));
        const auto message = jsonOf(*ha.last("homeassistant/device/vantrel16_SN90/config"));

        const auto device = message.value("device").toObject();
        QCOMPARE(device.value("identifiers").toArray(), QJsonArray{"vantrel16_SN90"});
        QCOMPARE(device.value("name").toString(), QString("Стенд"));
        QCOMPARE(device.value("model").toString(), QString("Vantrel 16"));
        QCOMPARE(device.value("serial_number").toString(), QString("SN90"));
        QCOMPARE(message.value("origin").toObject().value("name").toString(), QString("vantrel16d"));
        // No payloads are given because Home Assistant's defaults are already "online" and
        // "offline". With the mode "all", the device counts as available only while both the
        // bridge and the board say "online", so a dead service makes its boards unavailable too.
        QCOMPARE(message.value("availability").toArray(),
                 (QJsonArray{QJsonObject{{"topic", "vantrel16/bridge/status"}}, QJsonObject{{"topic", "vantrel16/bench/availability"}}}));
        QCOMPARE(message.value("availability_mode").toString(), QString("all"));

        const auto components = message.value("components").toObject();
        // Four components for each of the 16 channels (out, in, cnt and evt) make 64, and the
        // reset button is the 65th.
        QCOMPARE(components.size(), 65);
        // Whole objects are compared, so an extra key fails as well as a missing one, while the
        // order of keys does not matter. With "optimistic" false, Home Assistant shows a switch as
        // changed only once the state topic says so.
        const QJsonObject out01{{"platform", "switch"},
                                {"unique_id", "vantrel16_SN90_out01"},
                                {"name", "Насос"},
                                {"state_topic", "vantrel16/bench/output/1"},
                                {"command_topic", "vantrel16/bench/output/1/set"},
                                {"payload_on", "ON"},
                                {"payload_off", "OFF"},
                                {"state_on", "ON"},
                                {"state_off", "OFF"},
                                {"optimistic", false}};
        QCOMPARE(components.value("out01").toObject(), out01);
        QCOMPARE(components.value("out16").toObject().value("name").toString(), QString("Выход 16"));
        const QJsonObject in16{{"platform", "binary_sensor"},
                               {"unique_id", "vantrel16_SN90_in16"},
                               {"name", "Дверь"},
                               {"state_topic", "vantrel16/bench/input/16"},
                               {"payload_on", "ON"},
                               {"payload_off", "OFF"}};
        QCOMPARE(components.value("in16").toObject(), in16);
        QCOMPARE(components.value("in01").toObject().value("name").toString(), QString("Вход 1"));
        // A button has no state, so there is no state topic; its press payload is the same word
        // the command table further down sends to the reset topic.
        const QJsonObject reset{{"platform", "button"},
                                {"unique_id", "vantrel16_SN90_reset"},
                                {"name", "Сброс"},
                                {"command_topic", "vantrel16/bench/reset"},
                                {"payload_press", "PRESS"}};
        QCOMPARE(components.value("reset").toObject(), reset);
        // With "total_increasing", Home Assistant takes a fall of the value as the start of a new
        // count, so resetting a counter to 0 does not appear as a negative amount.
        const QJsonObject cnt16{{"platform", "sensor"},
                                {"unique_id", "vantrel16_SN90_cnt16"},
                                {"name", "Счётчик: Дверь"},
                                {"state_topic", "vantrel16/bench/input/16/count"},
                                {"state_class", "total_increasing"},
                                {"enabled_by_default", false}};
        QCOMPARE(components.value("cnt16").toObject(), cnt16);
        QCOMPARE(components.value("cnt01").toObject().value("name").toString(), QString("Счётчик: Вход 1"));
        // Home Assistant wants the kind of an event under "event_type", while the service
        // publishes it under "event". The template turns {"event": "rising", "time": ...} into
        // {"event_type": "rising"}, and the result has to be one of the listed types.
        const QJsonObject evt01{{"platform", "event"},
                                {"unique_id", "vantrel16_SN90_evt01"},
                                {"name", "Фронты: Вход 1"},
                                {"state_topic", "vantrel16/bench/input/1/event"},
                                {"event_types", QJsonArray{"rising", "falling"}},
                                {"value_template", R"({"event_type": "{{ value_json.event }}"})"},
                                {"enabled_by_default", false}};
        QCOMPARE(components.value("evt01").toObject(), evt01);
        QVERIFY(!device.contains("configuration_url"));  // the panel listens on loopback only

        // A board without a serial has none in its message; the panel's address when others reach it.
        service::BoardRecord bare = *rig.service->hub().find("bench");
        // This is a copy of the hub's record, so changing it does not touch the board being
        // served. The message is built from it directly, with no trip through the broker.
        bare.device.serialNumber.clear();
        // The release is binary-coded decimal as in a USB descriptor: the high byte 01 is the
        // major number and the low byte 02 gives two decimals, hence "1.02".
        bare.device.release = 0x0102;
        auto* bridge = rig.service->mqtt();
        // The address has to be set before the message is built; the one received above was made
        // without it and so has no configuration_url.
        bridge->setPanelUrl("http://lab1:8016/");
        const auto bareDevice = jsonOf(bridge->discoveryMessage(bare)).value("device").toObject();
        QVERIFY(!bareDevice.contains("serial_number"));
        QVERIFY(!device.contains("hw_version"));  // a virtual board has no USB release
        QCOMPARE(bareDevice.value("hw_version").toString(), QString("1.02"));
        QCOMPARE(bareDevice.value("configuration_url").toString(), QString("http://lab1:8016/"));
    }

    // The retained topics a configuration no longer uses are taken off the broker when the
    // service starts, whether the board is there or not; those it still uses stay.
    void retainedTopicsNoLongerUsedAreCleared_data()
    {
        QTest::addColumn<QString>("alias");  // in the second run
        QTest::addColumn<bool>("boardDiscovery");
        QTest::addColumn<bool>("discovery");
        QTest::addColumn<bool>("topicsKept");     // vantrel16/bench/...
        QTest::addColumn<bool>("discoveryKept");  // homeassistant/device/vantrel16_SN90/config
        // A changed alias moves the board's own topics but not its discovery topic, which is made
        // from the serial. Switching discovery off, for the board or as a whole, does the reverse.
        // The last row shows that a plain restart clears neither.
        QTest::newRow("alias changed") << "pump" << true << true << false << true;
        QTest::newRow("alias removed") << "" << true << true << false << true;
        QTest::newRow("board's discovery off") << "bench" << false << true << true << false;
        QTest::newRow("discovery off") << "bench" << true << false << true << false;
        QTest::newRow("nothing changed") << "bench" << true << true << true << true;
    }
    // Runs two services one after the other: the first publishes under "bench" with discovery on,
    // the second starts with the configuration of the row. What the broker still retains then is
    // compared with the two "kept" columns.
    void retainedTopicsNoLongerUsedAreCleared()
    {
        QFETCH(QString, alias);
        QFETCH(bool, boardDiscovery);
        QFETCH(bool, discovery);
        QFETCH(bool, topicsKept);
        QFETCH(bool, discoveryKept);
        Broker broker;
        // Both services get the same state directory, as a service restarted on one machine would.
        QTemporaryDir state;
        const auto configWith = [&](const std::string& boardAlias, bool boardAnnounced, bool announced) {
            auto config = mqttConfig(broker.port());
            config.mqtt.discovery = announced;
            service::BoardSettings settings;
            settings.key = "SN90";
            settings.alias = boardAlias;
            settings.discovery = boardAnnounced;
            config.boards.push_back(settings);
            return config;
        };
        Client watcher(broker.port(), "watcher");
        watcher.subscribe("vantrel16/#");
        {
            // The block ends the first service before the second starts, so the two are not on the
            // broker at the same time.
            ServiceRig first(configWith("bench", true, true), {}, std::nullopt, state.path());
            first.plug("SN90");
            QVERIFY(QTest::qWaitFor([&] { return watcher.last("vantrel16/bench/state").has_value(); }, kPatienceMs));
        }
        // The first service's "offline" has to be seen before waiting for "online" again;
        // otherwise the "online" it published earlier could be taken for the second service's.
        QVERIFY(watcher.waitFor("vantrel16/bridge/status", "offline"));
        // No board is plugged into this service, so what it clears and what it leaves cannot
        // depend on a board arriving.
        ServiceRig second(configWith(alias.toStdString(), boardDiscovery, discovery), {}, std::nullopt, state.path());
        // It clears what it no longer uses before it says it is online.
        QVERIFY(watcher.waitFor("vantrel16/bridge/status", "online"));
        Client fresh(broker.port(), "fresh");
        auto kept = fresh.retained("vantrel16/#");
        const auto announced = fresh.retained("homeassistant/#");
        // The two snapshots have different topic prefixes, so no entry of one hides an entry of
        // the other when they are merged.
        kept.insert(announced.begin(), announced.end());
        // Adding up the four counts tells full clearing from partial: with one of the topics left
        // over the sum is 1, which matches neither 0 nor 4.
        QCOMPARE(kept.count("vantrel16/bench/availability") + kept.count("vantrel16/bench/output/1")
                     + kept.count("vantrel16/bench/state") + kept.count("vantrel16/bench/timer"),
                 std::size_t(topicsKept ? 4 : 0));
        QCOMPARE(kept.count("homeassistant/device/vantrel16_SN90/config"), std::size_t(discoveryKept ? 1 : 0));
        QCOMPARE(kept["vantrel16/bridge/status"], std::string("online"));
    }

    // Plays Home Assistant deleting a device, then tries the two things that normally bring a
    // discovery message, an announcement and a re-plug, and expects none. A new service then has
    // to announce the device again.
    void aDeviceDeletedInHomeAssistantStaysDeletedUntilTheServiceRestarts()
    {
        Broker broker;
        QTemporaryDir state;
        const std::string discovery = "homeassistant/device/vantrel16_SN90/config";
        Client ha(broker.port(), "ha");
        ha.subscribe("homeassistant/device/#");
        ha.subscribe("vantrel16/SN90/#");
        ha.subscribe("vantrel16/bridge/status");
        // Looks through what arrived since the last clear() for a discovery message with content.
        // Empty ones are passed over because this client subscribes to the topic it clears and
        // gets its own deletion back.
        const auto announcedAgain = [&] {
            const auto messages = ha.messages();
            return std::any_of(messages.begin(), messages.end(),
                               [&](const Client::Message& m) { return m.topic == discovery && !m.payload.empty(); });
        };
        {
            ServiceRig rig(mqttConfig(broker.port()), {}, std::nullopt, state.path());
            auto& board = rig.plug("SN90");
            // Waiting for the last output as well as the discovery message lets the first round of
            // publishing finish, so that a late message of it does not land after the clear() and
            // pass for a new announcement.
            QVERIFY(QTest::qWaitFor([&] { return announcedAgain() && ha.last("vantrel16/SN90/output/16").has_value(); },
                                    kPatienceMs));
            // Deleting a device, Home Assistant clears its discovery topic; then it announces itself.
            ha.clear();
            // In MQTT an empty retained payload removes what the broker holds for the topic. It is
            // sent before the announcement, so the service meets the deletion first.
            ha.publish(discovery, "", true);
            ha.publish("homeassistant/status", "online");
            // Everything else comes again: the deletion, sent before, was taken first.
            QVERIFY(ha.waitFor("vantrel16/bridge/status", "online"));
            QVERIFY(QTest::qWaitFor([&] { return ha.last("vantrel16/SN90/output/16").has_value(); }, kPatienceMs));
            QVERIFY(!announcedAgain());
            // Nor does the board coming back bring it back.
            rig.unplug(board);
            // The re-plug is started afresh from here: once "offline" has come and the list is
            // emptied, an output/16 message can only stem from the board's return.
            QVERIFY(ha.waitFor("vantrel16/SN90/availability", "offline"));
            ha.clear();
            rig.plug("SN90");
            QVERIFY(QTest::qWaitFor([&] { return ha.last("vantrel16/SN90/output/16").has_value(); }, kPatienceMs));
            QVERIFY(!announcedAgain());
        }
        ha.clear();
        // The state directory is the same as before, so this also shows that a deletion is not
        // carried over to the next run.
        ServiceRig again(mqttConfig(broker.port()), {}, std::nullopt, state.path());
        again.plug("SN90");
        // No message and an empty one count alike as not announced yet.
        QVERIFY(QTest::qWaitFor([&] { return !ha.last(discovery).value_or("").empty(); }, kPatienceMs));
    }

    void commandTopicsReachTheBoardAndTheStateComesBack_data()
    {
        QTest::addColumn<QString>("topic");
        QTest::addColumn<QString>("payload");
        // The bytes expected at the board, as triples of a code and two parameters, in the order
        // they are sent.
        QTest::addColumn<QList<QList<int>>>("commands");
        QTest::addColumn<int>("outputs");  // the state then reported
        // Output k is bit k - 1 of a 16-bit mask, sent high byte first. Output 5 is bit 4, 0x0010,
        // so the bytes are 0 and 16; output 16 is 0x8000, so 128 and 0. Code 2 switches the
        // outputs in the mask on and code 3 switches them off.
        QTest::newRow("set ON") << "output/5/set" << "ON" << QList<QList<int>>{{2, 0, 16}} << 0x0010;
        QTest::newRow("set on, any case") << "output/16/set" << "on" << QList<QList<int>>{{2, 128, 0}} << 0x8000;
        QTest::newRow("set OFF") << "output/5/set" << "OFF" << QList<QList<int>>{{3, 0, 16}} << 0;
        // The outputs start switched off, so the toggle has to come out as a switch-on: output 9
        // is 0x0100, bytes 1 and 0.
        QTest::newRow("toggle") << "output/9/set" << "TOGGLE" << QList<QList<int>>{{2, 1, 0}} << 0x0100;
        // A pulse is two commands, on and then off, so the state reported in the end is 0 again.
        QTest::newRow("pulse") << "output/2/pulse" << "40" << QList<QList<int>>{{2, 0, 2}, {3, 0, 2}} << 0;
        QTest::newRow("reset") << "reset" << "PRESS" << QList<QList<int>>{{4, 0, 77}} << 0;
        // The period goes out as two bytes, high byte first: 14 * 256 + 77 = 3661. The next row
        // gives the same time as 1:01:01, which is 3600 + 60 + 1, and so expects the same bytes.
        QTest::newRow("timer seconds") << "timer/set" << "3661" << QList<QList<int>>{{5, 14, 77}, {6, 0, 7}} << 0;
        QTest::newRow("timer H:M:S") << "timer/set" << "1:01:01" << QList<QList<int>>{{5, 14, 77}, {6, 0, 7}} << 0;
        QTest::newRow("timer stop") << "timer/stop" << "1" << QList<QList<int>>{{4, 0, 12}} << 0;
    }
    // Follows one command the whole way: published on its topic, seen as bytes at the board, and
    // then read back from the state the service publishes.
    void commandTopicsReachTheBoardAndTheStateComesBack()
    {
        QFETCH(QString, topic);
        QFETCH(QString, payload);
        QFETCH(QList<QList<int>>, commands);
        QFETCH(int, outputs);
        Broker broker;
        ServiceRig rig(mqttConfig(broker.port()));
        Client client(broker.port());
        client.subscribe("vantrel16/#");
        auto& board = rig.plug("SN1");
        QVERIFY(QTest::qWaitFor([&] { return client.last("vantrel16/SN1/state").has_value(); }, kPatienceMs));

        client.publish("vantrel16/SN1/" + topic.toStdString(), payload.toStdString());
        std::vector<Bytes> expected;
        for (const auto& command : commands)
            expected.push_back({std::uint8_t(command[0]), std::uint8_t(command[1]), std::uint8_t(command[2])});
        // The list holds what the board received since it was plugged in, so the comparison also
        // shows that its arrival sent no command.
        QVERIFY(QTest::qWaitFor([&] { return commandsOf(board) == expected; }, kPatienceMs));
        // A missing field reads as 0, so in the rows that expect 0 it is the comparison of bytes
        // above that shows the command was carried out.
        QVERIFY(QTest::qWaitFor([&] { return jsonOf(client.last("vantrel16/SN1/state").value_or("{}")).value("outputs_mask").toInt() == outputs; },
                                kPatienceMs));
        if (outputs != 0) {
            // The number of trailing zero bits is the index of the lowest output that is on: for
            // 0x8000 it is 15, so k is 16. The builtin is undefined for 0, which the condition
            // above keeps out.
            const int k = __builtin_ctz(unsigned(outputs)) + 1;
            QVERIFY(client.waitFor("vantrel16/SN1/output/" + std::to_string(k), "ON"));
            QVERIFY(client.waitFor("vantrel16/SN1/input/" + std::to_string(k), "ON"));  // the loop-back
        }
        // Both ways of writing the time have to end in the same period of 3661 seconds.
        if (topic == "timer/set")
            QVERIFY(client.waitFor("vantrel16/SN1/timer", R"({"running": true, "period": 3661})"));
    }

    // Publishes payloads and topics that must have no effect, then one good command, and expects
    // the board to have received that one alone.
    void payloadsNotUnderstoodChangeNothing()
    {
        Broker broker;
        Client client(broker.port());
        // Kept by the broker from before: the service gets it on subscribing, and it is no command now.
        client.publish("vantrel16/SN1/output/1/set", "ON", true);
        // The service starts only after the retained command is on the broker, so it receives that
        // command on subscribing. The board is named here so that it is there from the beginning.
        ServiceRig rig(mqttConfig(broker.port()), {}, std::nullopt, {}, {"SN1"});
        auto& board = *rig.boards->boards()[0];
        // A command without the retain flag is lost if nobody subscribes to it yet. Without this
        // wait the loop below could pass simply because its messages never reached the service.
        QVERIFY(client.waitUntilListening("SN1"));
        // Channels run from 1 to 16, so 0 and 17 lie just outside. 70000 is more than the two
        // bytes of a timer period can hold, which is 65535, and 99 is no number of minutes in
        // H:M:S.
        for (const auto& [topic, payload] : std::vector<std::pair<std::string, std::string>>{
                 {"output/5/set", "ON!"},
                 {"output/5/set", ""},
                 {"output/17/set", "ON"},
                 {"output/0/set", "ON"},
                 {"output/x/set", "ON"},
                 {"output/05/set", "ON"},  // around a broker's rule for output/5
                 {"output/0000000000000000001/set", "ON"},
                 {"output/5/pulse", ""},
                 {"output/5/pulse", "0"},
                 {"output/5/pulse", "3600001"},
                 {"timer/set", "70000"},
                 {"timer/set", "1:99:00"},
                 {"output/5/blink", "ON"},
                 {"reset", ""},  // how a kept message is removed
                 {"timer/stop", ""},
                 {"nonsense", "1"}}) {
            client.publish("vantrel16/SN1/" + topic, payload);
        }
        client.publish("vantrel16/NOSUCH/output/1/set", "ON");
        // Something it does understand, after them all: once that arrives, the rest were seen.
        client.publish("vantrel16/SN1/output/3/set", "ON");
        QVERIFY(QTest::qWaitFor([&] { return !commandsOf(board).empty(); }, kPatienceMs));
        // Output 3 is bit 2, value 4. Comparing the whole list means that a command let through
        // from the loop or from the retained message would show up before it.
        QCOMPARE(commandsOf(board), (std::vector<Bytes>{{2, 0, 4}}));
        client.publish("vantrel16/SN1/output/1/set", "", true);  // clear what we left behind
    }

    // Hostile publishers on a shared broker: the service as a process of its own, so that its
    // memory and its log can be measured before and after each flood.
    void floodsLeaveMemoryAndTheLogBounded()
    {
        Broker broker(Broker::Options{.queueEverything = true});
        QTemporaryDir dir;
        QProcess daemon;
        const QString logPath = dir.filePath("log");
        // The daemon's error output goes to a file, and the size of that file is the measure of
        // the log from here on.
        daemon.setStandardErrorFile(logPath);
        // systemd sets JOURNAL_STREAM for a service whose output goes to the journal. It is
        // overridden here so that a value inherited from whatever runs the tests does not reach
        // the daemon, which writes to a file.
        QVERIFY(startDaemon(daemon, dir, brokerOnlyConfig(broker.port()), 1, {{"JOURNAL_STREAM", ""}}));
        const qint64 pid = daemon.processId();

        Client watcher(broker.port(), "watcher");
        watcher.subscribe("homeassistant/device/#");
        // One output topic and not the whole tree: the floods are published below vantrel16/ too
        // and would otherwise pile up in this client's own list.
        watcher.subscribe("vantrel16/SIM0001/output/1");
        QVERIFY(watcher.waitUntilListening("SIM0001"));
        Client attacker(broker.port(), "attacker");
        // The service takes its messages in order: once it has switched output 1 after a flood,
        // it has dealt with all of the flood.
        bool on = false;
        // Switches to the opposite state on each call. Were the same word sent twice, the message
        // left from the previous call could end the wait before the flood had been dealt with.
        const auto settle = [&] {
            on = !on;
            attacker.publish("vantrel16/SIM0001/output/1/set", on ? "ON" : "OFF");
            return watcher.waitFor("vantrel16/SIM0001/output/1", on ? "ON" : "OFF");
        };
        // A first round trip before anything is measured, so that the cost of the first command
        // does not count towards a flood.
        QVERIFY(settle());
        const auto logBytes = [&] { return QFileInfo(logPath).size(); };
        struct Figures {
            qint64 rss, peak, log;
        };
        // The figures describe the moment of the call, so the one after a flood is taken only when
        // settle() has returned.
        const auto now = [&] { return Figures{memoryKiB(pid, "VmRSS:"), memoryKiB(pid, "VmHWM:"), logBytes()}; };
        const auto report = [](const char* flood, const Figures& before, const Figures& after) {
            qInfo("%s: RSS %lld -> %lld KiB (peak %lld -> %lld KiB), log +%lld bytes", flood, before.rss, after.rss,
                  before.peak, after.peak, after.log - before.log);
        };

        // A payload of 16 MiB on a command topic, and one that would drive the terminal that
        // shows the log: neither is copied nor logged whole.
        constexpr qint64 kLarge = 16 * 1024 * 1024;
        auto before = now();
        // The payload is no valid command, so output 2 stays as it is and the large message is
        // simply to be dropped.
        attacker.publish("vantrel16/SIM0001/output/2/set", std::string(std::size_t(kLarge), 'x'));
        // The literal is in two parts because a hex escape takes every hex digit that follows:
        // written as one, "\x9b31" would be a single, too large character. 0x9B is the one-byte
        // form of ESC [.
        attacker.publish("vantrel16/SIM0001/output/2/set", "\x1b]0;owned\x07\x1b[2J\x9b" "31m");
        QVERIFY(settle());
        // The peak is compared because a copy already freed would not show in the current figure.
        // The limit is 3 * 16384 = 49152 KiB: the library's two copies take 32768, which leaves
        // less than room for one more.
        auto after = now();
        report("16 MiB payload", before, after);
        // The MQTT library holds it twice while it reads it (its packet, then the message); no
        // more copies than that.
        if (kMemoryTellsOurs)
            QVERIFY2(after.peak - before.peak < 3 * kLarge / 1024, "a large payload is copied");
        QVERIFY(after.log - before.log < 2048);

        // Commands for 30,000 ids of 2 KB that are on no machine.
        before = now();
        // The number in front makes the ids distinct. Keeping them would take 30,000 times 2,000
        // bytes, about 57 MiB, well over the 16 MiB allowed below. Current memory is compared
        // here, as the peak was already raised by the flood before.
        for (int i = 0; i < 30000; ++i)
            attacker.publish("vantrel16/" + std::to_string(i) + std::string(2000, 'f') + "/reset", "PRESS");
        QVERIFY(settle());
        after = now();
        report("30,000 foreign ids", before, after);
        if (kMemoryTellsOurs)
            QVERIFY2(after.rss - before.rss < 16 * 1024, "memory grows with the ids");
        QVERIFY2(after.log - before.log < 2048, "the log grows with the ids");

        // Home Assistant announcing itself 2,000 times: everything once, the rest merged.
        const auto discoveries = [&] {
            // The watcher's list is not cleared during this test, so the count includes the
            // announcement made at the start; the checks therefore use the difference from
            // discoveredBefore.
            const auto all = watcher.messages();
            return std::count_if(all.begin(), all.end(),
                                 [](const auto& m) { return m.topic == "homeassistant/device/vantrel16_SIM0001/config"; });
        };
        const auto discoveredBefore = discoveries();
        before = now();
        for (int i = 0; i < 2000; ++i)
            attacker.publish("homeassistant/status", "online");
        QVERIFY(settle());
        after = now();
        report("2,000 announcements", before, after);
        // One at once; one more for each 10 s the flood went on, on a machine slow enough.
        QVERIFY(discoveries() - discoveredBefore >= 1);
        // One at once and two more cover a flood that lasts up to 30 s.
        QVERIFY(discoveries() - discoveredBefore <= 3);
        if (kMemoryTellsOurs)
            QVERIFY2(after.rss - before.rss < 16 * 1024, "memory grows with the announcements");
        QVERIFY(after.log - before.log < 2048);

        // Every line of the log is text, whatever was sent.
        QFile log(logPath);
        QVERIFY(log.open(QIODevice::ReadOnly));
        const QByteArray text = log.readAll();
        // char may be signed, and the bytes of a non-ASCII letter would then be negative and fail
        // the comparison with 0x20; the cast keeps them as values from 0x80 up.
        for (const char c : text)
            QVERIFY2(c == '\n' || (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F), "a control character in the log");
        // The loop lets bytes from 0x80 up pass, so this control byte has to be looked for
        // separately.
        QVERIFY(!text.contains("\x9b"));
        daemon.terminate();
        // Waiting for the end keeps the temporary directory, which holds the log, in place until
        // the daemon has exited.
        QVERIFY(daemon.waitForFinished(kPatienceMs));
    }

    void aBrokerOutageIsSurvivedAndEverythingIsPublishedAgain()
    {
        Broker broker;
        ServiceRig rig(mqttConfig(broker.port()));
        auto& board = rig.plug("SN1");
        {
            // This client exists only to see the first publication and is gone again before the
            // broker stops.
            Client client(broker.port());
            client.subscribe("vantrel16/SN1/state");
            QVERIFY(QTest::qWaitFor([&] { return client.last("vantrel16/SN1/state").has_value(); }, kPatienceMs));
        }
        broker.stop();  // the broker keeps nothing: all it knows afterwards comes from the service again
        // Handed to the board directly, past the service, which has to find the change by itself.
        // The write is not among commandsOf(board), which is why a single command is expected at
        // the end.
        board.onWrite(std::vector<std::uint8_t>{2, 0, 1});  // the board changes while the broker is away
        broker.start();
        Client client(broker.port(), "after");
        // The service reconnects in its own time, so a new snapshot is taken on each try until the
        // status and the changed output are both there.
        QVERIFY(QTest::qWaitFor([&] {
            const auto kept = client.retained("vantrel16/#");
            const auto state = kept.find("vantrel16/SN1/output/1");
            return kept.count("vantrel16/bridge/status") && state != kept.end() && state->second == "ON";
        }, kPatienceMs));
        // The restarted broker knows no subscriptions either, so a command that arrives shows that
        // the service has subscribed again.
        client.publish("vantrel16/SN1/output/2/set", "ON");
        QVERIFY(QTest::qWaitFor([&] { return commandsOf(board).size() == 1; }, kPatienceMs));
        QCOMPARE(commandsOf(board)[0], (Bytes{2, 0, 2}));
    }

    void theLastWillSaysOfflineWhenTheServiceDies()
    {
        Broker broker;
        QTemporaryDir dir;
        Client client(broker.port());
        client.subscribe("vantrel16/bridge/status");
        QProcess daemon;
        // A separate process, because a service inside the test could not be killed without the
        // test.
        QVERIFY(startDaemon(daemon, dir, brokerOnlyConfig(broker.port()), 1));
        // The will is handed over with the connection, so the service has to be connected before
        // it is killed; "online" is the proof.
        QVERIFY(client.waitFor("vantrel16/bridge/status", "online"));
        // On Unix this is SIGKILL, which a process cannot handle, so the "offline" below cannot
        // come from the daemon itself.
        daemon.kill();  // no goodbye: the broker speaks for it
        daemon.waitForFinished(kPatienceMs);
        QVERIFY(client.waitFor("vantrel16/bridge/status", "offline"));
    }

    void aRefusedLoginOrABrokerThatHangsUpLeavesTheServiceServing_data()
    {
        QTest::addColumn<bool>("hangUp");
        QTest::newRow("login refused") << false;
        QTest::newRow("hangs up inside its answer") << true;
    }
    // In both rows the service gets no working connection to a broker, and the test checks that it
    // still passes a command on to its board.
    void aRefusedLoginOrABrokerThatHangsUpLeavesTheServiceServing()
    {
        QFETCH(bool, hangUp);
        // Either a broker that wants a password we do not have, or a peer that answers the
        // connection with half a packet and closes.
        std::unique_ptr<Broker> broker;
        QTcpServer peer;
        int hangUps = 0;
        int port = 0;
        if (hangUp) {
            // With no port given the system picks a free one, which is then put into the
            // configuration.
            QVERIFY(peer.listen(QHostAddress::LocalHost));
            port = peer.serverPort();
            connect(&peer, &QTcpServer::newConnection, &peer, [&] {
                QTcpSocket* socket = peer.nextPendingConnection();
                // The socket pointer is a local of the outer function and is captured by value,
                // since the data arrives after that function has returned; hangUps lives as long
                // as the test and can go by reference.
                connect(socket, &QTcpSocket::readyRead, socket, [&, socket] {
                    socket->readAll();
                    // The second byte announces two more bytes, and the connection closes without
                    // them.
                    socket->write(QByteArray("\x20\x02", 2));  // a CONNACK cut short
                    socket->disconnectFromHost();
                    ++hangUps;
                });
            });
        } else {
            broker = std::make_unique<Broker>(Broker::Options{.passwordRequired = true});
            port = broker->port();
        }
        auto config = mqttConfig(port);
        config.mqtt.username = "intruder";
        config.http.enabled = true;
        // Port 0 lets the system choose, so that tests running side by side do not meet on one
        // port.
        config.http.port = 0;
        service::Secrets secrets{"wrong", {}};
        ServiceRig rig(config, secrets);
        auto& board = rig.plug("SN1");
        if (hangUp)
            QVERIFY(QTest::qWaitFor([&] { return hangUps >= 2; }, kPatienceMs));  // it tried, and tried again
        // The boards are still served, here through the hub as HTTP would.
        QVERIFY(!rig.service->hub().setOutput(service::Source::Mqtt, "SN1", 1, true));
        // Output 1 is bit 0, so the command ends in 0 and 1; it has to arrive although MQTT never
        // came up.
        QVERIFY(QTest::qWaitFor([&] { return commandsOf(board) == std::vector<Bytes>{{2, 0, 1}}; }, kPatienceMs));
    }

    void anotherBoardComingOrGoingLeavesABoardAlone()
    {
        Broker broker;
        auto config = mqttConfig(broker.port());
        service::BoardSettings settings;
        settings.key = "SN1";
        // Switching off on arrival sends 16 commands, a clear mark: if the service wrongly took
        // SN1 as newly arrived, a second batch would appear in its list.
        settings.onStart = service::StartPolicy::Off;
        config.boards.push_back(settings);
        ServiceRig rig(config);
        Client watcher(broker.port());
        watcher.subscribe("vantrel16/SN1/availability");
        auto& board = rig.plug("SN1");
        QVERIFY(QTest::qWaitFor([&] { return commandsOf(board).size() == 16; }, kPatienceMs));  // switched off on arrival
        auto& hub = rig.service->hub();
        // The hub's calls return something that tests true when they refuse, hence the negation.
        QVERIFY(!hub.setOutput(service::Source::Mqtt, "SN1", 1, true));
        QVERIFY(!hub.pulse(service::Source::Mqtt, "SN1", 4, 300));
        QVERIFY(!hub.startTimer(service::Source::Mqtt, "SN1", 100));

        auto& other = rig.plug("SN2");
        rig.unplug(other);
        // The pulse still ends, the countdown runs on, nothing is switched off again, and the
        // board never looked unplugged.
        QVERIFY(QTest::qWaitFor([&] { return commandsOf(board).size() == 16 + 5; }, kPatienceMs));
        const auto commands = commandsOf(board);
        // Output 4 is bit 3, value 8. Its switch-off comes last because the pulse ends only after
        // the timer was started.
        QCOMPARE(std::vector<Bytes>(commands.begin() + 16, commands.end()),
                 (std::vector<Bytes>{{2, 0, 1}, {2, 0, 8}, {5, 0, 100}, {6, 0, 7}, {3, 0, 8}}));
        QVERIFY(hub.find("SN1")->timerRunning);
        // The whole history is checked, because an "offline" quickly followed by "online" would
        // not show in the last message.
        for (const auto& message : watcher.messages())
            QCOMPARE(message.payload, std::string("online"));
    }

    void stoppingSwitchesOffWhatIsToBeSwitchedOffAndSaysSo()
    {
        Broker broker;
        auto config = mqttConfig(broker.port());
        service::BoardSettings settings;
        settings.key = "SN1";
        settings.onStop = service::StopPolicy::Off;
        config.boards.push_back(settings);
        // Held by pointer so that the service can be stopped in the middle of the test and its
        // traces examined afterwards.
        auto rig = std::make_unique<ServiceRig>(config);
        auto& board = rig->plug("SN1");
        auto& kept = rig->plug("SN2");  // on_stop = keep
        QVERIFY(!rig->service->hub().setChannels(service::Source::Mqtt, "SN1", {{1, true}, {7, true}}));
        QVERIFY(!rig->service->hub().setOutput(service::Source::Mqtt, "SN2", 2, true));
        const auto& hub = rig->service->hub();
        // Outputs 1 and 7 are bits 0 and 6, 0x01 + 0x40 = 0x41, and output 2 is 0x2. The boards
        // must report them before the stop, or there would be nothing to switch off or keep.
        QVERIFY(QTest::qWaitFor([&] { return reportsOutputs(hub, "SN1", 0x41) && reportsOutputs(hub, "SN2", 0x2); },
                                kPatienceMs));
        // The boards go with the rig; their devices, which keep what they were sent, stay.
        const auto keptDevice = kept.device();
        const auto boardDevice = board.device();
        rig.reset();  // stops the service
        // The one command is the switch-on from above, so stopping sent this board nothing.
        QCOMPARE(commandsOf(*keptDevice), (std::vector<Bytes>{{2, 0, 2}}));
        // Two commands for the two channels switched on, and then 16 at the stop, one for each
        // output.
        QCOMPARE(commandsOf(*boardDevice).size(), std::size_t(2 + 16));
        Client client(broker.port());
        auto retained = client.retained("vantrel16/#");
        // These say "OFF" only if the service published the new state after switching the outputs
        // off and before it left the broker.
        QCOMPARE(retained["vantrel16/SN1/output/1"], std::string("OFF"));
        QCOMPARE(retained["vantrel16/SN1/output/7"], std::string("OFF"));
        QCOMPARE(jsonOf(retained["vantrel16/SN1/state"]).value("outputs_mask").toInt(), 0);
        QCOMPARE(retained["vantrel16/SN2/output/2"], std::string("ON"));
        // A clean MQTT disconnect discards the last will, so after one the service has to have
        // published this itself.
        QCOMPARE(retained["vantrel16/bridge/status"], std::string("offline"));
    }

    // The status "online" on the broker is the proof that the name led to a working connection.
    void aBrokerGivenByNameIsFound()
    {
        Broker broker;
        auto config = mqttConfig(broker.port());
        config.mqtt.host = "localhost";  // ::1 may come first, where nothing listens: the next attempt takes 127.0.0.1
        ServiceRig rig(config);
        Client client(broker.port());
        client.subscribe("vantrel16/bridge/status");
        QVERIFY(client.waitFor("vantrel16/bridge/status", "online"));
    }

    void mqttsWithTheBrokersCertificateAuthority()
    {
        Broker broker(Broker::Options{.tls = true});
        // The broker has a port of its own for TLS; the service gets that one and the test client
        // the plain one, and the command and the reply cross between the two.
        auto config = mqttConfig(broker.tlsPort());
        config.mqtt.tls = true;
        // The service is given the broker's own authority to check its certificate against.
        config.mqtt.caFile = broker.caFile().toStdString();
        ServiceRig rig(config);
        rig.plug("SN1");
        Client client(broker.port());  // on the broker's plain listener
        QVERIFY(client.waitUntilListening("SN1"));
        client.subscribe("vantrel16/SN1/output/2");
        client.publish("vantrel16/SN1/output/2/set", "ON");
        QVERIFY(client.waitFor("vantrel16/SN1/output/2", "ON"));
    }

    void twoServicesShareOneBroker()
    {
        Broker broker;
        auto first = mqttConfig(broker.port());
        auto second = mqttConfig(broker.port());
        // A broker closes the existing connection when another client arrives with the same id, so
        // two services sharing one would keep pushing each other off.
        second.mqtt.clientId += "-second";
        ServiceRig a(first);
        ServiceRig b(second);
        auto& boardA = a.plug("A1");
        auto& boardB = b.plug("B1");
        Client client(broker.port());
        client.subscribe("vantrel16/#");
        QVERIFY(client.waitUntilListening("A1") && client.waitUntilListening("B1"));
        client.publish("vantrel16/A1/output/1/set", "ON");
        client.publish("vantrel16/B1/output/2/set", "ON");
        QVERIFY(client.waitFor("vantrel16/A1/output/1", "ON"));
        QVERIFY(client.waitFor("vantrel16/B1/output/2", "ON"));
        // Both services work below the same prefix, so this and the next line show that neither
        // acted on the other's board.
        QCOMPARE(commandsOf(boardA), (std::vector<Bytes>{{2, 0, 1}}));
        QCOMPARE(commandsOf(boardB), (std::vector<Bytes>{{2, 0, 2}}));
    }

    // Each input's rising edges counted after inversion, retained, carried across a restart (an
    // edge while the service was away counts once) and reset by a 0; each change an event, in order.
    void inputCountersAndEdges()
    {
        Broker broker;
        QTemporaryDir state;
        auto config = mqttConfig(broker.port());
        service::BoardSettings settings;
        settings.key = "SN90";
        // Bit 3 stands for input 4, the same numbering as in the output masks.
        settings.inputs.invert = 1u << 3;  // input 4: a normally closed contact
        config.boards.push_back(settings);
        const std::string base = "vantrel16/SN90/input/";
        Client watcher(broker.port());
        watcher.subscribe(base + "#");
        const QRegularExpression isoTime(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$)");
        // Each event's word, marked when its time is not ISO 8601 UTC or it carries more.
        const auto eventsOf = [&](int channel) {
            std::vector<std::string> events;
            for (const auto& m : watcher.messages()) {
                // The full topic is compared, so that channel 1 does not take in the events of 10
                // to 16.
                if (m.topic != base + std::to_string(channel) + "/event")
                    continue;
                const auto event = jsonOf(m.payload);
                // A fault is written into the word itself, so a failing comparison shows which
                // event was wrong and how.
                events.push_back(event.value("event").toString().toStdString()
                                 + (isoTime.match(event.value("time").toString()).hasMatch() ? "" : " (bad time)")
                                 + (event.size() == 2 ? "" : " (other fields)"));
            }
            return events;
        };
        {
            ServiceRig rig(config, {}, std::nullopt, state.path());
            rig.plug("SN90");
            QVERIFY(watcher.waitUntilListening("SN90"));
            QVERIFY(watcher.waitFor(base + "4", "ON"));  // open, so on
            QVERIFY(watcher.waitFor(base + "3/count", "0"));
            // After each payload the test waits until the hub reports the output, so that two
            // changes do not merge into one and an edge goes missing.
            for (const std::string payload : {"ON", "OFF", "ON", "OFF"}) {
                watcher.publish("vantrel16/SN90/output/3/set", payload);  // the board's inputs follow its outputs
                const std::uint16_t outputs = payload == "ON" ? 0x0004 : 0;
                QVERIFY(QTest::qWaitFor([&] { return reportsOutputs(rig.service->hub(), "SN90", outputs); }, kPatienceMs));
            }
            watcher.publish("vantrel16/SN90/output/4/set", "ON");  // contact 4 closes: off
            QVERIFY(watcher.waitFor(base + "4", "OFF"));
            QVERIFY(watcher.waitFor(base + "3/count", "2"));
            QVERIFY(QTest::qWaitFor([&] { return eventsOf(3).size() == 4 && eventsOf(4).size() == 1; }, kPatienceMs));
            // Four changes of output 3 give four events and two rising edges, hence the count of 2
            // above.
            QCOMPARE(eventsOf(3), (std::vector<std::string>{"rising", "falling", "rising", "falling"}));
            QCOMPARE(eventsOf(4), std::vector<std::string>{"falling"});
            // Input 4 was on when the board was first seen and has only fallen since, so its
            // counter is still 0: the first level seen is not an edge.
            QCOMPARE(watcher.last(base + "4/count"), std::optional<std::string>("0"));
        }
        // The next service on the same state directory: the board comes back with its outputs
        // off, so contact 4 is open again, and that edge counts.
        ServiceRig rig(config, {}, std::nullopt, state.path(), {"SN90"});
        // The last service left input 4 off, and the inverted open contact now reads on, so the
        // counter goes from 0 to 1.
        QVERIFY(watcher.waitFor(base + "4/count", "1"));
        Client fresh(broker.port(), "fresh");
        auto kept = fresh.retained(base + "#");
        QCOMPARE(std::count_if(kept.begin(), kept.end(), [](const auto& topic) { return topic.first.ends_with("/count"); }), 16);
        QCOMPARE(kept[base + "3/count"], std::string("2"));
        QCOMPARE(kept[base + "4/count"], std::string("1"));
        // A retained event would reach each new subscriber as if the edge had just happened.
        QVERIFY(std::none_of(kept.begin(), kept.end(), [](const auto& topic) { return topic.first.ends_with("/event"); }));

        watcher.clear();
        watcher.publish(base + "3/count/set", "5");  // a counter is only ever reset
        // Sent after the "5", so once the counter reads 0 the refused value has been handled too.
        watcher.publish(base + "3/count/set", "0");
        QVERIFY(watcher.waitFor(base + "3/count", "0"));
        std::vector<std::string> counts;
        for (const auto& m : watcher.messages()) {
            // rfind(base, 0) == 0 means that the topic starts with base. The ending "/count"
            // leaves out the "/count/set" messages, which this client gets back because it
            // subscribes to everything under base.
            if (m.topic.rfind(base, 0) == 0 && m.topic.ends_with("/count"))
                counts.push_back(m.topic.substr(base.size()) + "=" + m.payload);
        }
        // Exactly one message: the 5 was not published as a count, and resetting one counter did
        // not repeat the others.
        QCOMPARE(counts, std::vector<std::string>{"3/count=0"});
    }

    void restoreSurvivesARestartAndARePlug()
    {
        Broker broker;
        QTemporaryDir state;
        auto config = mqttConfig(broker.port());
        service::BoardSettings settings;
        settings.key = "SN7";
        settings.onStart = service::StartPolicy::Restore;
        config.boards.push_back(settings);
        {
            ServiceRig rig(config, {}, std::nullopt, state.path());
            rig.plug("SN7");
            Client client(broker.port());
            QVERIFY(client.waitUntilListening("SN7"));
            // Output 3 goes on and off again, so the result depends on the last state and not on
            // which outputs were ever on.
            client.publish("vantrel16/SN7/output/3/set", "ON");
            client.publish("vantrel16/SN7/output/16/set", "ON");
            client.publish("vantrel16/SN7/output/3/set", "OFF");
            client.publish("vantrel16/SN7/output/5/set", "ON");
            // Outputs 16 and 5 are 0x8000 + 0x0010 = 0x8010. The service is ended only after the
            // hub has seen this state.
            QVERIFY(QTest::qWaitFor([&] { return reportsOutputs(rig.service->hub(), "SN7", 0x8010); }, kPatienceMs));
        }
        // A new service on the same state directory: the board comes back with 5 and 16 on.
        ServiceRig rig(config, {}, std::nullopt, state.path());
        auto& board = rig.plug("SN7");
        // Restoring is 16 commands in the order of the outputs: on for 5 and 16, off for the other
        // 14. The off commands are expected too, so the outcome does not rest on the state in
        // which the board arrives.
        const auto restored = [](const std::vector<Bytes>& commands) {
            std::vector<Bytes> expected;
            for (int k = 1; k <= 16; ++k) {
                const bool on = k == 5 || k == 16;
                const auto command = board::switchCommand(k, on);
                expected.push_back({command.code, command.p1, command.p2});
            }
            return commands == expected;
        };
        QVERIFY(QTest::qWaitFor([&] { return restored(commandsOf(board)); }, kPatienceMs));
        // And again when the board is re-plugged.
        rig.unplug(board);
        // Plugging in again gives a new board, whose list starts empty; the comparison with
        // exactly 16 commands therefore covers this arrival alone.
        auto& again = rig.plug("SN7");
        QVERIFY(QTest::qWaitFor([&] { return restored(commandsOf(again)); }, kPatienceMs));
    }
};

// Provides main() with a QCoreApplication, which is enough for the sockets and timers here and
// needs no display. The moc output is included below because the class with Q_OBJECT is defined in
// this source file and not in a header.
QTEST_GUILESS_MAIN(TestServiceMqtt)
#include "test_service_mqtt.moc"
