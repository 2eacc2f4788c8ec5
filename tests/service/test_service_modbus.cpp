// vantrel16d's Modbus TCP server against virtual boards, through clients written elsewhere
// (Debian's pymodbus and mbpoll): each table and exception as requests, their answers and the
// command bytes the board gets; and, with raw frames, the guards of a server on a network.
#include "tests/service/http_client.h"
#include "tests/service/service_rig.h"

#include <QFile>
#include <QProcess>

using namespace testing;

namespace {

using Commands = QList<QList<int>>;
// Both the service's listen address and the target given to mbpoll, so the two must stay the same
// for that client to reach the server.
constexpr char kHost[] = "127.0.0.1";

// SN1 is unit 1; SN2 (unit 2) is never plugged; SN3 (unit 3) is plugged but never reports.
service::Config modbusConfig()
{
    // HTTP is off, so Modbus is the way in from outside; plugWithOutputs goes straight to the hub
    // instead. The loop keeps the order of the units, so boards[0] is SN1, which
    // inputsAndCountersAsPublished relies on when it sets an inversion.
    service::Config config;
    config.http.enabled = false;
    config.modbus.enabled = true;
    config.modbus.address = kHost;
    config.modbus.port = 0;  // any free one
    for (int unit = 1; unit <= 3; ++unit) {
        service::BoardSettings board;
        board.key = "SN" + std::to_string(unit);
        board.modbusUnit = unit;
        config.boards.push_back(board);
    }
    return config;
}

// Turns a row's int triples into the type commandsOf returns, so that QCOMPARE can compare them.
// Each triple must have three values from 0 to 255: a shorter one is read past its end, and a
// larger value is cut to its low byte.
std::vector<Bytes> bytesOf(const Commands& commands)
{
    std::vector<Bytes> bytes;
    for (const auto& c : commands)
        bytes.push_back({std::uint8_t(c[0]), std::uint8_t(c[1]), std::uint8_t(c[2])});
    return bytes;
}

// Runs a client program to its end while the service goes on serving; its standard output's lines.
QStringList run(const QString& program, const QStringList& arguments)
{
    // A failure to start or to end comes back as an ordinary line of text. In mbpoll below such a
    // line matches none of the patterns, so the answer becomes a bare "bits " or "registers " and
    // the comparison in the test fails.
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);  // mbpoll says what failed on standard error
    process.start(program, arguments);
    if (!process.waitForStarted(kPatienceMs))
        return {"not started: " + program};
    // qWaitFor keeps the event loop turning while the client runs; QProcess's own waitForFinished
    // would block this thread. If time runs out, the QProcess destructor kills the client.
    if (!QTest::qWaitFor([&] { return process.state() == QProcess::NotRunning; }, kPatienceMs))
        return {"still running"};
    return QString::fromUtf8(process.readAll()).split('\n', Qt::SkipEmptyParts);
}

// Debian's pymodbus through modbus_client.py, one process for the whole test (it takes a third
// of a second to load).
QProcess* pythonClient = nullptr;

QStringList pymodbus(int port, const QStringList& requests)
{
    // Started at the first call and kept for later ones, whichever test makes that call. qApp owns
    // the process, and cleanupTestCase ends it.
    if (!pythonClient) {
        pythonClient = new QProcess(qApp);
        pythonClient->start(PYTHON_PATH, {MODBUS_CLIENT_PATH, "--lines"});
    }
    QProcess* client = pythonClient;
    static QString output;
    // One line per call: the port, then the requests separated by spaces. The port goes with every
    // line because each test has a service of its own on another free port, while the client
    // process stays the same.
    client->write((QString::number(port) + ' ' + requests.join(' ') + '\n').toUtf8());
    // The condition is evaluated again and again, and each time adds what has arrived to `output`,
    // so an answer that comes in pieces is still put together. The line "end" marks that all
    // requests of this call are answered.
    if (!QTest::qWaitFor([client] { return (output += QString::fromUtf8(client->readAllStandardOutput())).endsWith("end\n"); },
                         kPatienceMs))
        return {"no answer: " + QString::fromUtf8(client->readAllStandardError())};
    auto lines = output.split('\n', Qt::SkipEmptyParts);
    // `output` is static and would otherwise carry this answer into the next call. The closing
    // "end" is then dropped: "bits 1\nend\n" gives just "bits 1".
    output.clear();
    lines.removeLast();
    return lines;
}

// mbpoll's answer as the Python client prints it: "bits ...", "registers ...", "written", "exception".
QString mbpoll(int port, const QStringList& options, const QStringList& values)
{
    // Asks unit 1 over TCP, once instead of polling (-1), with addresses counted from 0 as in the
    // protocol (-0) and a timeout of 5 seconds (-o). Values after the host make it a write;
    // without them it reads.
    const auto lines = run("mbpoll", QStringList{"-m", "tcp", "-a", "1", "-p", QString::number(port), "-1", "-0", "-o", "5"}
                                         + options + QStringList{kHost} + values);
    QStringList read;
    // A value line has its number after a tab: for 0x8012 the text there is "32786 (-32750)", and
    // the first word, 32786, is kept. A line that reports a write or a failure decides the answer
    // at once, whatever was read before it.
    for (const auto& line : lines) {
        if (line.startsWith("Written"))
            return "written";
        if (line.contains("failed"))
            return "exception";
        if (line.startsWith('['))
            read << line.section('\t', 1).section(' ', 0, 0);  // a register also comes as signed, in brackets
    }
    // The options must contain -t, since the word after it names the table. Types 0 and 1 are
    // coils and discrete inputs, single bits; the others used here, 3 and 4, are registers.
    const auto table = options.at(options.indexOf("-t") + 1);
    const bool bits = table == "0" || table == "1";
    return (bits ? "bits " : "registers ") + read.join(' ');
}

// Lowest bit first, the order in which coils are addressed: 0x8012 has bits 1, 4 and 15 set and
// gives "bits 0 1 0 0 1 0 0 0 0 0 0 0 0 0 0 1".
QString bitsOf(std::uint16_t mask, int count = 16)
{
    QStringList bits;
    for (int k = 0; k < count; ++k)
        bits << QString::number((mask >> k) & 1);
    return "bits " + bits.join(' ');
}

// A board plugged as SN1 whose outputs (and so, wired back, inputs) the hub has seen at `outputs`.
sim::SimulatedBoard& plugWithOutputs(ServiceRig& rig, std::uint16_t outputs)
{
    // The first report is awaited before any command, so that the hub knows the board's state when
    // it sets the mask. A failure only warns, because QVERIFY returns without a value and cannot
    // be used in a function that returns a reference; the caller's own checks then fail.
    auto& board = rig.plug("SN1");
    auto& hub = rig.service->hub();
    if (!QTest::qWaitFor([&] { return hub.find("SN1")->state.has_value(); }, kPatienceMs))
        qWarning("SN1 did not report");
    // setOutputs returns a failure that is true when something went wrong. For a mask of 0 nothing
    // is sent, as the simulated board starts with its outputs off.
    if (outputs != 0 && hub.setOutputs(service::Source::Http, "SN1", outputs))
        qWarning("SN1 refused its outputs");
    if (!QTest::qWaitFor([&] { return reportsOutputs(hub, "SN1", outputs); }, kPatienceMs))
        qWarning("SN1 did not report its outputs");
    return board;
}

// Raw Modbus TCP frames, for what no well-behaved client sends.
QByteArray frame(int unit, const QByteArray& pdu, int protocol = 0, int lengthDelta = 0)
{
    // The length field counts the unit byte and the PDU, not the six bytes before them:
    // kReadCoil's 5 bytes give 6, in a frame of 12 bytes. `lengthDelta` makes the field disagree
    // with what is really sent, and `protocol` is 0 in genuine Modbus.
    const int length = int(pdu.size()) + 1 + lengthDelta;
    QByteArray bytes;
    bytes += char(0x12);
    bytes += char(0x34);
    bytes += char(protocol >> 8);
    bytes += char(protocol & 0xFF);
    bytes += char(length >> 8);
    bytes += char(length & 0xFF);
    bytes += char(unit);
    return bytes + pdu;
}
// Function 1, address 0, quantity 1: reads the first coil. With output 1 on the answer is 01 01
// 01: the function, one byte of data, and the bit set.
const QByteArray kReadCoil = QByteArray::fromHex("0100000001");

// Sends `bytes` and waits for an answer: the answer's PDU, or "closed" when the connection ends.
QByteArray exchange(int fd, const QByteArray& bytes)
{
    // Blocks in recv, so the tests call it inside whileServing. One recv is taken as the whole
    // answer, which is enough for the few bytes expected here.
    if (!sendAll(fd, bytes.toStdString()))
        return "closed";
    char answer[260];
    const auto n = ::recv(fd, answer, sizeof answer, 0);
    // The first 7 bytes are the header, up to and including the unit. An ended connection (0), an
    // error (-1) and a bare header all count as "closed", so a caller that must tell them apart
    // has to look at the socket itself.
    if (n <= 7)
        return "closed";
    return QByteArray(answer + 7, int(n - 7));
}

}  // namespace

// Each test builds its own service and boards, so none depends on what another left behind; what
// they share is the Python client process. The two table-driven tests put the same kinds of
// request through two independent clients and compare both the answers and the bytes SN1 received.
// The later ones use raw sockets or short limits for refusals, broken frames and closed
// connections, and the last checks the configuration parser without a service.
class TestServiceModbus : public QObject {
    Q_OBJECT
private slots:
    // Runs once after the last test. The client exists only if some test called pymodbus, which is
    // not so when a single other test is picked on the command line.
    void cleanupTestCase()
    {
        if (pythonClient) {
            pythonClient->closeWriteChannel();  // its loop ends with its input
            pythonClient->waitForFinished(kPatienceMs);
        }
    }

    // A request reads operation:unit:address, then a count for reads or the values for writes. In
    // the commands, 2 switches on and 3 switches off, followed by the channel mask with its high
    // byte first: coil 4 is output 5, mask 16, and coil 15 is output 16, mask 128 in the high
    // byte.
    void requests_data()
    {
        QTest::addColumn<int>("outputs");        // the board's outputs before the requests
        QTest::addColumn<bool>("writesFail");
        QTest::addColumn<QStringList>("requests");
        QTest::addColumn<QStringList>("answers");
        QTest::addColumn<Commands>("commands");  // what the board gets from the requests
        // Sixteen counters of four registers each fill input registers 16 to 79.
        const QString zeros64 = "registers" + QString(" 0").repeated(64);
        QTest::newRow("read coils") << 0x8012 << false << QStringList{"coils:1:0:16"} << QStringList{bitsOf(0x8012)} << Commands{};
        QTest::newRow("read some coils") << 0x8012 << false << QStringList{"coils:1:4:2"} << QStringList{"bits 1 0"} << Commands{};
        QTest::newRow("read discrete inputs") << 0x8012 << false << QStringList{"inputs:1:0:16"} << QStringList{bitsOf(0x8012)}
                                              << Commands{};
        // Registers 0 and 1 are the outputs and the inputs, both 18 because the inputs follow the
        // outputs. Register 2 is 1 for a board that has reported; the rows for SN2 and SN3 below
        // read it as 0.
        QTest::newRow("read input registers") << 0x0012 << false << QStringList{"input_registers:1:0:5"}
                                              << QStringList{"registers 18 18 1 0 0"} << Commands{};
        QTest::newRow("read the counters") << 0 << false << QStringList{"input_registers:1:16:64"} << QStringList{zeros64}
                                           << Commands{};
        QTest::newRow("read holding registers") << 0x0012 << false << QStringList{"holding:1:0:2"}
                                                << QStringList{"registers 18 0"} << Commands{};
        QTest::newRow("write coil on") << 0 << false << QStringList{"write_coil:1:4:1"} << QStringList{"written"}
                                       << Commands{{2, 0, 16}};
        QTest::newRow("write coil off") << 0x8000 << false << QStringList{"write_coil:1:15:0"} << QStringList{"written"}
                                        << Commands{{3, 128, 0}};
        // Each coil written gives a command of its own, in order of address, even where nothing
        // changes: output 2 is off already and is still sent an off.
        QTest::newRow("write coils") << 0 << false << QStringList{"write_coils:1:0:1,0,1"} << QStringList{"written"}
                                     << Commands{{2, 0, 1}, {3, 0, 2}, {2, 0, 4}};
        // Unlike the coils, a mask sends commands only for the channels that differ. From 0x0001
        // to 18 (0x0012) that is output 1 off, then outputs 2 and 5 on.
        QTest::newRow("write the mask") << 0x0001 << false << QStringList{"write_register:1:0:18"} << QStringList{"written"}
                                        << Commands{{3, 0, 1}, {2, 0, 2}, {2, 0, 16}};
        // The seconds go out high byte first: 3661 is 14 * 256 + 77. The second command is the
        // same whatever the duration, as the row with 10 seconds shows.
        QTest::newRow("start the timer") << 0 << false << QStringList{"write_register:1:1:3661"} << QStringList{"written"}
                                         << Commands{{5, 14, 77}, {6, 0, 7}};
        // 0xFFFF in the timer register is not a duration but the request to stop.
        QTest::newRow("stop the timer") << 0 << false << QStringList{"write_register:1:1:0xFFFF"} << QStringList{"written"}
                                        << Commands{{4, 0, 12}};
        // The order matters in this row: the outputs are set before the timer is started.
        QTest::newRow("mask and timer at once") << 0 << false << QStringList{"write_registers:1:0:1,10"} << QStringList{"written"}
                                                << Commands{{2, 0, 1}, {5, 0, 10}, {6, 0, 7}};
        QTest::newRow("unsupported function") << 0 << false << QStringList{"mask_write:1:0:0,1"} << QStringList{"exception 1"}
                                              << Commands{};
        QTest::newRow("coil past the table") << 0 << false << QStringList{"coils:1:16:1"} << QStringList{"exception 2"} << Commands{};
        // Coils 10 to 16 are asked for and 16 does not exist, so the whole request is refused
        // instead of being answered in part.
        QTest::newRow("coils across the end") << 0 << false << QStringList{"coils:1:10:7"} << QStringList{"exception 2"}
                                              << Commands{};
        QTest::newRow("input register past the table") << 0 << false << QStringList{"input_registers:1:79:2"}
                                                       << QStringList{"exception 2"} << Commands{};
        // The first request covers coils 15 and 16. Coil 15 exists, yet it must not be written
        // either, hence no command at all.
        QTest::newRow("write past the table") << 0 << false << QStringList{"write_coils:1:15:1,1", "write_register:1:2:1"}
                                              << QStringList{"exception 2", "exception 2"} << Commands{};
        QTest::newRow("no coils") << 0 << false << QStringList{"coils:1:0:0"} << QStringList{"exception 3"} << Commands{};
        // A read may ask for at most 125 registers. This one also runs past register 79, so the
        // answer 3 instead of 2 shows that the quantity is checked before the address.
        QTest::newRow("more registers than a frame holds") << 0 << false << QStringList{"input_registers:1:0:126"}
                                                           << QStringList{"exception 3"} << Commands{};
        QTest::newRow("unknown unit") << 0 << false << QStringList{"coils:9:0:1", "input_registers:0:0:1"}
                                      << QStringList{"exception 11", "exception 11"} << Commands{};
        // Coils need a board that has reported, but the input registers are answered without one,
        // as zeros. A client can thus read from register 2 that the board is missing instead of
        // getting an exception.
        QTest::newRow("board never plugged") << 0 << false
                                             << QStringList{"coils:2:0:1", "write_coil:2:0:1", "input_registers:2:0:3"}
                                             << QStringList{"exception 11", "exception 11", "registers 0 0 0"} << Commands{};
        QTest::newRow("board not reported yet") << 0 << false
                                                << QStringList{"inputs:3:0:1", "write_register:3:0:1", "input_registers:3:2:1"}
                                                << QStringList{"exception 11", "exception 11", "registers 0"} << Commands{};
        // Exception 4 is the failure of the device. The write that failed does not appear among
        // the board's commands.
        QTest::newRow("write that fails") << 0 << true << QStringList{"write_coil:1:0:1"} << QStringList{"exception 4"}
                                          << Commands{};
        QTest::newRow("served on after an exception") << 0x0001 << false << QStringList{"coils:1:16:1", "coils:1:0:1"}
                                                      << QStringList{"exception 2", "bits 1"} << Commands{};
    }
    void requests()
    {
        QFETCH(int, outputs);
        QFETCH(bool, writesFail);
        QFETCH(QStringList, requests);
        QFETCH(QStringList, answers);
        QFETCH(Commands, commands);
        ServiceRig rig(modbusConfig());
        auto& board = plugWithOutputs(rig, std::uint16_t(outputs));
        // A board that never reports, beside the simulated ones.
        auto silent = std::make_unique<hid::VirtualBackend>();
        // Nothing queues a report for this device, so SN3 becomes available while its state stays
        // unknown. The test waits for it to be online; otherwise unit 3 could be answered as a
        // board that is not there.
        silent->plug(sim::SimulatedBackend::boardIdentity("SN3"));
        rig.service->controller().addBackend(std::move(silent));
        rig.service->controller().scan();
        QVERIFY(QTest::qWaitFor([&] { return rig.online("SN3") == true; }, kPatienceMs));
        // Setting the starting outputs has already sent commands, three of them for 0x8012. They
        // are counted here and cut off below, so that only those caused by the requests are
        // compared.
        const auto before = commandsOf(board).size();
        // Only now, because plugWithOutputs needs writes that succeed.
        board.device()->setWriteFails(writesFail);

        QCOMPARE(pymodbus(rig.service->modbus()->port(), requests), answers);
        // Read without waiting: a write is answered once its outcome is known, so the commands
        // have reached the board by the time the client has its answers.
        auto sent = commandsOf(board);
        sent.erase(sent.begin(), sent.begin() + std::ptrdiff_t(before));
        QCOMPARE(sent, bytesOf(commands));
    }

    // Inputs as the service publishes them (inverted), and the counters with their most
    // significant word first: one kept in the state directory across 32 bits, one counted now.
    void inputsAndCountersAsPublished()
    {
        // The counters have to be on disk before the rig is built, since the service takes them up
        // from the state directory it is given.
        QTemporaryDir state;
        QFile kept(state.filePath("inputs"));
        QVERIFY(kept.open(QIODevice::WriteOnly));
        kept.write("SN1 0x0000 4295098371" + QByteArray(" 0").repeated(15) + "\n");  // 0x0000000100020003
        kept.close();
        auto config = modbusConfig();
        // With output 2 on, the wired inputs are 0x0002; inverting input 3 makes them 0x0006,
        // hence "bits 0 1 1 0" and register 1 reading 6.
        config.boards[0].inputs.invert = 0x0004;  // input 3: normally closed
        ServiceRig rig(config, {}, std::nullopt, state.path());
        plugWithOutputs(rig, 0x0002);  // input 2 follows output 2 on: one rising edge
        QVERIFY(QTest::qWaitFor([&] { return rig.service->hub().find("SN1")->counts[1] == 1; }, kPatienceMs));
        // Eight registers from 16 on are the first two counters: 0x0000000100020003 as 0 1 2 3,
        // then the one edge on input 2 as 0 0 0 1.
        QCOMPARE(pymodbus(rig.service->modbus()->port(), {"inputs:1:0:4", "input_registers:1:1:1", "input_registers:1:16:8"}),
                 (QStringList{"bits 0 1 1 0", "registers 6", "registers 0 1 2 3 0 0 0 1"}));
    }

    void mbpoll_data()
    {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<QStringList>("values");
        QTest::addColumn<QString>("answer");
        QTest::addColumn<Commands>("commands");
        QTest::newRow("read coils") << QStringList{"-t", "0", "-r", "0", "-c", "16"} << QStringList{} << bitsOf(0x8012) << Commands{};
        QTest::newRow("read discrete inputs") << QStringList{"-t", "1", "-r", "0", "-c", "16"} << QStringList{} << bitsOf(0x8012)
                                              << Commands{};
        QTest::newRow("read input registers") << QStringList{"-t", "3", "-r", "0", "-c", "3"} << QStringList{}
                                              << "registers 32786 32786 1" << Commands{};
        // Output 5 is already on in the starting mask 0x8012, and the command is sent all the
        // same.
        QTest::newRow("write coil") << QStringList{"-t", "0", "-r", "4"} << QStringList{"1"} << "written" << Commands{{2, 0, 16}};
        QTest::newRow("write coils") << QStringList{"-t", "0", "-r", "0"} << QStringList{"1", "0", "1"} << "written"
                                     << Commands{{2, 0, 1}, {3, 0, 2}, {2, 0, 4}};
        // From 0x8012 to 3: output 1 goes on, output 2 stays as it is and gets no command, outputs
        // 5 and 16 go off.
        QTest::newRow("write the mask") << QStringList{"-t", "4", "-r", "0"} << QStringList{"3"} << "written"
                                        << Commands{{2, 0, 1}, {3, 0, 16}, {3, 128, 0}};
        QTest::newRow("coil past the table") << QStringList{"-t", "0", "-r", "16"} << QStringList{"1"} << "exception" << Commands{};
    }
    void mbpoll()
    {
        QFETCH(QStringList, options);
        QFETCH(QStringList, values);
        QFETCH(QString, answer);
        QFETCH(Commands, commands);
        ServiceRig rig(modbusConfig());
        auto& board = plugWithOutputs(rig, 0x8012);
        const auto before = commandsOf(board).size();
        // The leading :: is needed: inside the class, plain `mbpoll` would name this test and not
        // the helper above.
        QCOMPARE(::mbpoll(rig.service->modbus()->port(), options, values), answer);
        auto sent = commandsOf(board);
        sent.erase(sent.begin(), sent.begin() + std::ptrdiff_t(before));
        QCOMPARE(sent, bytesOf(commands));
    }

    void clientsOutsideAllowAreTurnedAway()
    {
        auto config = modbusConfig();
        // A /32 covers exactly one address. The two requests differ only in the loopback address
        // the client connects from, and the second shows that turning one client away leaves the
        // server serving.
        config.modbus.allow = {*service::Subnet::parse("127.0.0.1/32")};
        ServiceRig rig(config);
        plugWithOutputs(rig, 0x0001);
        const int port = rig.service->modbus()->port();
        QCOMPARE(pymodbus(port, {"--source", "127.0.0.2", "coils:1:0:1"}), QStringList{"closed"});
        QCOMPARE(pymodbus(port, {"--source", "127.0.0.1", "coils:1:0:1"}), QStringList{"bits 1"});
    }

    // Frames that no client should send: each ends its own connection (or is answered), while
    // a connection opened before goes on being served, also while a frame is left unfinished.
    void framesThatAreNotModbus_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QByteArray>("outcome");  // the answer's PDU, or "closed"
        QTest::newRow("well formed") << frame(1, kReadCoil) << QByteArray::fromHex("010101");
        // Only FF00 and 0000 are valid values for a coil. 85 is function 5 with its top bit set,
        // the mark of an exception, and 03 its code.
        QTest::newRow("coil value neither on nor off") << frame(1, QByteArray::fromHex("0500001234"))
                                                       << QByteArray::fromHex("8503");
        QTest::newRow("another protocol") << frame(1, kReadCoil, 1) << QByteArray("closed");
        // The length says 9 and three bytes are added to match it, so the frame is complete but
        // longer than a coil read can be. In the next row it says 4, and two bytes are left over.
        QTest::newRow("length says more") << frame(1, kReadCoil, 0, 3) + QByteArray(3, 0) << QByteArray("closed");
        QTest::newRow("length says less") << frame(1, kReadCoil, 0, -2) << QByteArray("closed");
        QTest::newRow("a function libmodbus cannot delimit") << frame(1, QByteArray::fromHex("0800000000"))
                                                              << QByteArray("closed");
        // The byte count claims 255 bytes of coil values where one follows. Three coils need just
        // one.
        QTest::newRow("byte count beyond the frame") << frame(1, QByteArray::fromHex("0f00000003ff01"), 0, 0)
                                                     << QByteArray("closed");
        // Nine of twelve bytes: the header and two of the PDU's five. Here the server can only
        // wait, until the byte timeout ends the connection.
        QTest::newRow("cut short") << frame(1, kReadCoil).left(9) << QByteArray("closed");
        // Read as a header, the "T " of "GET " stands where the protocol number should be 0.
        QTest::newRow("not Modbus at all") << QByteArray("GET / HTTP/1.1\r\nHost: x\r\n\r\n") << QByteArray("closed");
    }
    void framesThatAreNotModbus()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QByteArray, outcome);
        service::modbus::ModbusServer::Limits limits;
        // Bounds the wait for the rest of a frame, so that "cut short" ends after 200 ms.
        limits.byteTimeoutMs = 200;
        ServiceRig rig(modbusConfig(), {}, std::nullopt, {}, {}, limits);
        plugWithOutputs(rig, 0x0001);
        const int port = rig.service->modbus()->port();
        const auto [got, others] = whileServing([port, bytes] {
            // Opened before the connection that misbehaves, to show that a client already being
            // served is not affected.
            const int other = connectWithPatience(port);
            const int fd = connectWithPatience(port);
            sendAll(fd, bytes.toStdString());
            // The other connection is answered while this one waits for the rest of its frame.
            const QByteArray otherBefore = exchange(other, frame(1, kReadCoil));
            // Not done through exchange, since the bytes went out earlier and the other connection
            // had its turn in between.
            char answer[260];
            const auto n = ::recv(fd, answer, sizeof answer, 0);
            const QByteArray answered = n > 7 ? QByteArray(answer + 7, int(n - 7)) : QByteArray("closed");
            const QByteArray otherAfter = exchange(other, frame(1, kReadCoil));
            ::close(fd);
            ::close(other);
            return std::pair{answered, otherBefore + " " + otherAfter};
        });
        QCOMPARE(got, outcome);
        QCOMPARE(others, QByteArray::fromHex("010101") + " " + QByteArray::fromHex("010101"));
        // A connection opened after the bad frame must be served too, not just the one that was
        // already there.
        QCOMPARE(pymodbus(port, {"coils:1:0:1"}), QStringList{"bits 1"});
    }

    void atMost32Connections()
    {
        ServiceRig rig(modbusConfig());
        plugWithOutputs(rig, 0x0001);
        const int port = rig.service->modbus()->port();
        // 32 served, the 33rd closed at once.
        const auto [served, closed] = whileServing([port] {
            std::vector<int> fds;
            int answered = 0;
            // Each connection is answered before the next is opened, so it is certain which one is
            // the 33rd. Its exchange gives "closed" and adds nothing, leaving 32.
            for (int i = 0; i < 33; ++i) {
                fds.push_back(connectWithPatience(port));
                answered += exchange(fds.back(), frame(1, kReadCoil)) == QByteArray::fromHex("010101") ? 1 : 0;
            }
            char byte;
            // exchange also says "closed" after an error; a recv of 0 confirms that the server
            // ended the connection.
            const bool ended = ::recv(fds.back(), &byte, 1, 0) == 0;
            for (int fd : fds)
                ::close(fd);
            return std::pair{answered, ended};
        });
        QCOMPARE(served, 32);
        QVERIFY(closed);
        // Once they have gone, others are served again.
        QVERIFY(QTest::qWaitFor([&] { return rig.service->modbus()->connections() == 0; }, kPatienceMs));
        QCOMPARE(pymodbus(port, {"coils:1:0:1"}), QStringList{"bits 1"});
    }

    void idleConnectionsAreClosed()
    {
        service::modbus::ModbusServer::Limits limits;
        limits.idleSeconds = 1;
        ServiceRig rig(modbusConfig(), {}, std::nullopt, {}, {}, limits);
        plugWithOutputs(rig, 0x0001);
        const int port = rig.service->modbus()->port();
        const bool closed = whileServing([port] {
            const int fd = connectWithPatience(port);
            // The answer comes first, so that the end seen afterwards is due to the second of
            // silence and not to a connection refused from the start.
            const bool served = exchange(fd, frame(1, kReadCoil)) == QByteArray::fromHex("010101");
            char byte;
            const bool ended = ::recv(fd, &byte, 1, 0) == 0;
            ::close(fd);
            return served && ended;
        });
        QVERIFY(closed);
    }

    void listeningBeyondLoopbackNeedsAllow()
    {
        // Only the [modbus] lines vary. The board section gives every case a unit, and a
        // configuration that is refused comes back without `config`.
        const auto parsed = [](const std::string& modbus) {
            return service::parseConfig("[modbus]\n" + modbus + "\n[board SN1]\nmodbus_unit = 1\n", "test.conf");
        };
        QVERIFY(!parsed("listen = 0.0.0.0:1502").config);
        // The list takes both a subnet and a single address without a prefix length.
        QVERIFY(parsed("listen = 0.0.0.0:1502\nallow = 10.0.0.0/8, 192.168.1.7").config);
        QVERIFY(parsed("listen = 127.0.0.1:1502").config);
        // An IPv4 prefix has at most 32 bits; a bad entry is refused even when listening on
        // loopback, where no list is needed.
        QVERIFY(!parsed("listen = 127.0.0.1:1502\nallow = 10.0.0.0/33").config);
        // A unit must name one board, or a request could not be assigned. Modbus units for single
        // devices run from 1 to 247, so 248 is refused as well.
        QVERIFY(!service::parseConfig("[board A]\nmodbus_unit = 1\n[board B]\nmodbus_unit = 1\n", "t").config);
        QVERIFY(!service::parseConfig("[board A]\nmodbus_unit = 248\n", "t").config);
    }
};

// Makes a QCoreApplication, so the tests run without a display; it provides the event loop that
// qWaitFor turns and the qApp that owns the Python client.
QTEST_GUILESS_MAIN(TestServiceModbus)
#include "test_service_modbus.moc"
