// vantrel16d's HTTP API against virtual boards: each endpoint as a table of requests and the
// answers and command bytes they must give, and the guards of a service on a network.
#include "core/board_identity.h"
#include "service/hub/restore_store.h"
#include "tests/service/http_client.h"
#include "tests/service/service_rig.h"

#include "core/board_identity.h"
#include "core/text.h"
#include "service/http/host_names.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <atomic>

using namespace testing;

namespace {

using Commands = QList<QList<int>>;

// Port 0 leaves the choice to the system, so tests can run next to each other or to an installed
// service. The port in use has to be asked from http()->port() once the rig is up.
service::Config httpConfig()
{
    service::Config config;
    config.http.port = 0;  // any free one
    return config;
}

// Text that is not JSON gives a null document, whose object() and array() are empty. A bad answer
// then fails the comparison that follows and does not crash the test.
QJsonDocument jsonOf(const std::string& text)
{
    return QJsonDocument::fromJson(QByteArray::fromStdString(text));
}

// Every response on one connection, read to its end: `heads` says which requests were HEAD,
// whose answers have a Content-Length and no body. Whatever does not parse as a response ends
// the list with a status of -1.
std::vector<HttpReply> responsesOf(const std::string& data, const std::vector<bool>& heads)
{
    // `at` is the start of the next response. The function only gets the framing right if the
    // server does, which is the point: bytes beyond the announced length are taken for the next
    // response and come out as -1.
    std::vector<HttpReply> replies;
    std::size_t at = 0;
    while (at < data.size()) {
        HttpReply reply;
        const auto end = data.find("\r\n\r\n", at);
        // Checked before anything is parsed, because an incomplete head has no end to search up
        // to. The rest of the data is kept as the body, so a failure can show it.
        if (data.compare(at, 9, "HTTP/1.1 ") != 0 || end == std::string::npos) {
            replies.push_back({-1, {}, data.substr(at)});
            break;
        }
        // The status is the three digits after the nine characters of "HTTP/1.1 ".
        reply.status = std::stoi(data.substr(at + 9, 3));
        std::size_t line = data.find("\r\n", at);
        // `line` stands on the line break before a header. The loop ends when it reaches the break
        // that begins the blank line, which is where `end` points.
        while (line < end) {
            const auto next = data.find("\r\n", line + 2);
            const std::string header = data.substr(line + 2, next - line - 2);
            const auto colon = header.find(':');
            // Header names may come in any case, so they are stored in lower case and looked up
            // that way throughout.
            std::string name = header.substr(0, colon);
            for (char& c : name)
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            reply.headers[name] = header.substr(header.find_first_not_of(' ', colon + 1));
            line = next;
        }
        // The position in `replies` is that of the request it answers, as answers on one
        // connection come in the order of the requests.
        const bool head = replies.size() < heads.size() && heads[replies.size()];
        // An answer to HEAD names the length a GET would have, but no body follows it. Skipping
        // that many bytes would swallow the next response. A response without the header counts as
        // having no body.
        const std::size_t length = head || !reply.headers.count("content-length") ? 0 : std::stoul(reply.headers["content-length"]);
        reply.body = data.substr(end + 4, length);
        at = end + 4 + length;
        replies.push_back(reply);
    }
    return replies;
}

std::string readToEnd(int fd)
{
    std::string data;
    char chunk[4096];
    for (;;) {
        // Zero means the other side closed and a negative value is an error; both end the read
        // with what came so far. It therefore returns only once the connection ends, so the last
        // request on it has to make the server close.
        const auto n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0)
            return data;
        data.append(chunk, std::size_t(n));
    }
}

std::vector<Bytes> bytesOf(const Commands& commands)
{
    std::vector<Bytes> bytes;
    // Each command has to have exactly the three numbers read here; a table row with fewer would
    // read past the end of its list.
    for (const auto& c : commands)
        bytes.push_back({std::uint8_t(c[0]), std::uint8_t(c[1]), std::uint8_t(c[2])});
    return bytes;
}

}  // namespace

class TestServiceHttp : public QObject {
    Q_OBJECT
private slots:
    // One row is one request. `commands` lists the exact bytes the board must have received by the
    // end, so a refused request has an empty list there.
    void endpoints_data()
    {
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("body");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("code");  // the error's code, or empty
        QTest::addColumn<Commands>("commands");
        const QString board = "/api/v1/boards/SN1";
        QTest::newRow("list") << "GET" << "/api/v1/boards" << "" << 200 << "" << Commands{};
        QTest::newRow("one board") << "GET" << board << "" << 200 << "" << Commands{};
        QTest::newRow("unknown board") << "GET" << "/api/v1/boards/NOPE" << "" << 404 << "not_found" << Commands{};
        QTest::newRow("unknown endpoint") << "GET" << "/api/v2/boards" << "" << 404 << "not_found" << Commands{};
        // In these rows a switch is 2 for on or 3 for off, then the high and the low byte of a
        // mask with one bit per output. Output 5 is bit 4, value 16, so the command ends in 0, 16.
        QTest::newRow("switch one") << "POST" << board + "/outputs" << R"({"5": true})" << 200 << "" << Commands{{2, 0, 16}};
        // The body names 9 before 5 and the board gets 5 first. Output 9 is bit 8, which falls in
        // the high byte: 1, 0.
        QTest::newRow("switch two, in channel order") << "POST" << board + "/outputs" << R"({"9": false, "5": true})" << 200
                                                      << "" << Commands{{2, 0, 16}, {3, 1, 0}};
        // 18 is 0x0012, outputs 2 and 5. They go out as two commands, one per output, and no off
        // is written for the outputs the mask leaves out, which are off already.
        QTest::newRow("mask") << "POST" << board + "/outputs" << R"({"mask": 18})" << 200 << "" << Commands{{2, 0, 2}, {2, 0, 16}};
        // 65536 is the first value that no longer fits in 16 outputs.
        QTest::newRow("mask above 0xFFFF") << "POST" << board + "/outputs" << R"({"mask": 65536})" << 400 << "bad_request" << Commands{};
        QTest::newRow("mask not whole") << "POST" << board + "/outputs" << R"({"mask": 1.5})" << 400 << "bad_request" << Commands{};
        // A body is either a mask or a list of channels. Mixed, it is refused as a whole and
        // neither half is carried out.
        QTest::newRow("mask and channels") << "POST" << board + "/outputs" << R"({"mask": 1, "2": true})" << 400 << "bad_request"
                                           << Commands{};
        QTest::newRow("channel 0") << "POST" << board + "/outputs" << R"({"0": true})" << 400 << "bad_request" << Commands{};
        QTest::newRow("channel 17") << "POST" << board + "/outputs" << R"({"17": true})" << 400 << "bad_request" << Commands{};
        QTest::newRow("not a boolean") << "POST" << board + "/outputs" << R"({"5": "yes"})" << 400 << "bad_request" << Commands{};
        QTest::newRow("no channels") << "POST" << board + "/outputs" << "{}" << 400 << "bad_request" << Commands{};
        QTest::newRow("malformed JSON") << "POST" << board + "/outputs" << R"({"5": tru)" << 400 << "bad_request" << Commands{};
        QTest::newRow("not an object") << "POST" << board + "/outputs" << "[5]" << 400 << "bad_request" << Commands{};
        // The answer does not wait for the off, which follows 20 ms after the on. Output 3 is bit
        // 2, value 4, in both commands.
        QTest::newRow("pulse") << "POST" << board + "/outputs/3/pulse" << R"({"ms": 20})" << 200 << ""
                               << Commands{{2, 0, 4}, {3, 0, 4}};
        QTest::newRow("pulse of 0 ms") << "POST" << board + "/outputs/3/pulse" << R"({"ms": 0})" << 400 << "bad_request" << Commands{};
        QTest::newRow("pulse of 10^9 ms") << "POST" << board + "/outputs/3/pulse" << R"({"ms": 1000000000})" << 400 << "bad_request"
                                          << Commands{};
        // A channel that does not exist is a 404 when it is part of the path, since there is no
        // such resource, but a 400 when it stands in the body, as in the rows above.
        QTest::newRow("pulse on 17") << "POST" << board + "/outputs/17/pulse" << R"({"ms": 20})" << 404 << "not_found" << Commands{};
        QTest::newRow("reset") << "POST" << board + "/reset" << "" << 200 << "" << Commands{{4, 0, 77}};
        QTest::newRow("reset, empty object") << "POST" << board + "/reset" << "{}" << 200 << "" << Commands{{4, 0, 77}};
        // 3661 is 14 x 256 + 77, the two bytes after the 5 in the first command.
        QTest::newRow("timer") << "POST" << board + "/timer" << R"({"seconds": 3661})" << 200 << "" << Commands{{5, 14, 77}, {6, 0, 7}};
        // 70000 is more than the 65535 that two bytes can hold.
        QTest::newRow("timer too long") << "POST" << board + "/timer" << R"({"seconds": 70000})" << 400 << "bad_request" << Commands{};
        QTest::newRow("timer stop") << "DELETE" << board + "/timer" << "" << 200 << "" << Commands{{4, 0, 12}};
        // The counts are kept by the service, so the board is sent nothing for this.
        QTest::newRow("counter reset") << "DELETE" << board + "/inputs/2/count" << "" << 200 << "" << Commands{};
        QTest::newRow("counter of input 17") << "DELETE" << board + "/inputs/17/count" << "" << 404 << "not_found" << Commands{};
        // The path exists and only the method is wrong, so the answer is 405 and not 404.
        QTest::newRow("counter reset by POST") << "POST" << board + "/inputs/2/count" << "{}" << 405 << "method_not_allowed"
                                               << Commands{};
        QTest::newRow("counter of an unknown board") << "DELETE" << "/api/v1/boards/NOPE/inputs/2/count" << "" << 404 << "not_found"
                                                     << Commands{};
        // A GET must not change anything, so a path that acts on the board refuses it and no
        // command is written.
        QTest::newRow("no change on GET") << "GET" << board + "/reset" << "" << 405 << "method_not_allowed" << Commands{};
    }
    void endpoints()
    {
        QFETCH(QString, method);
        QFETCH(QString, path);
        QFETCH(QString, body);
        QFETCH(int, status);
        QFETCH(QString, code);
        QFETCH(Commands, commands);
        // Each row gets a service and a board of its own, so commands from one row cannot show up
        // in the next.
        ServiceRig rig(httpConfig());
        auto& board = rig.plug("SN1");
        // `state` is empty until the board's first report has come in. Waiting for it keeps the
        // row from depending on how fast that is.
        QVERIFY(QTest::qWaitFor([&] { return rig.service->hub().find("SN1")->state.has_value(); }, kPatienceMs));
        const int port = rig.service->http()->port();
        auto reply = ask(port, request(method.toStdString(), path.toStdString(), port, body.toStdString()));
        QCOMPARE(reply.status, status);
        QCOMPARE(reply.headers["content-type"], std::string("application/json"));
        const auto json = jsonOf(reply.body);
        // Each error has the same shape whatever caused it: a code for programs and a message for
        // people, which must not be empty.
        if (!code.isEmpty()) {
            QCOMPARE(json.object().value("error").toObject().value("code").toString(), code);
            QVERIFY(!json.object().value("error").toObject().value("message").toString().isEmpty());
        } else if (path == "/api/v1/boards") {
            // The list is a bare array. The other successful answers are the one board as an
            // object, commands included, so the same fields are checked for them.
            QCOMPARE(json.array().size(), 1);
        } else {
            const auto object = json.object();
            QCOMPARE(object.value("id").toString(), QString("SN1"));
            for (const char* field : {"name", "channels", "path", "port", "serial", "available", "outputs", "inputs",
                                      "outputs_mask", "inputs_mask", "timer", "counts"})
                QVERIFY2(object.contains(field), field);
        }
        // A command is answered once written; a pulse's off comes later.
        QVERIFY(QTest::qWaitFor([&] { return commandsOf(board) == bytesOf(commands); }, kPatienceMs));
    }

    // An answer carries the state the board reports, so it must wait for the report that shows
    // the switch; a board that never shows it still gets its caller an answer.
    void switchingIsAnsweredWithTheReportedOutputs()
    {
        ServiceRig rig(httpConfig());
        auto& board = rig.plug("SN1");
        QVERIFY(QTest::qWaitFor([&] { return rig.service->hub().find("SN1")->state.has_value(); }, kPatienceMs));
        const int port = rig.service->http()->port();
        // Folds the status into the result: a failed request comes back as the negative status,
        // such as -503, and an answer without the field as -1. No real mask is negative, so a
        // mismatch tells what happened.
        const auto maskAfter = [&](const std::string& path, const std::string& body) {
            const auto reply = ask(port, request("POST", "/api/v1/boards/SN1" + path, port, body));
            return reply.status == 200 ? jsonOf(reply.body).object().value("outputs_mask").toInt(-1) : -reply.status;
        };
        // Output 5 is 0x010 and output 9 is 0x100. Each step from here on starts from the outputs
        // the previous one left.
        QCOMPARE(maskAfter("/outputs", R"({"5": true, "9": true})"), 0x110);
        // A mask sets all outputs: 2 goes on, 5 stays on, and 9 from the step before goes off,
        // which leaves 0x0012.
        QCOMPARE(maskAfter("/outputs", R"({"mask": 18})"), 18);
        // The pulse lasts a minute, longer than the test needs, so output 3 is still on here and
        // in the steps that follow.
        QCOMPARE(maskAfter("/outputs/3/pulse", R"({"ms": 60000})"), 18 | 4);
        QCOMPARE(maskAfter("/outputs", R"({"2": true})"), 18 | 4);  // nothing to switch
        // The hook stays in place for the rest of the test, so this case has to come last.
        board.device()->setWriteHook([](std::span<const std::uint8_t>) {});  // takes the report, does nothing
        // Output 16 was asked for and is not shown in any report. The request still ends with 200,
        // and the mask is the one last reported, not the one wished for.
        QCOMPARE(maskAfter("/outputs", R"({"16": true})"), 18 | 4);
    }

    // Both switch every output off at the board: the answer shows it once reported, the outputs
    // to restore follow, and a board that does not report it gets an answer that says so.
    void resetAndTimerStopAnswerWithTheOutputsOff_data()
    {
        // Each command is tried twice: with a board that carries it out and with one that accepts
        // the bytes and changes nothing.
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("boardReports");
        QTest::newRow("reset") << "POST" << "/reset" << true;
        QTest::newRow("timer stop") << "DELETE" << "/timer" << true;
        QTest::newRow("reset, no report") << "POST" << "/reset" << false;
        QTest::newRow("timer stop, no report") << "DELETE" << "/timer" << false;
    }
    void resetAndTimerStopAnswerWithTheOutputsOff()
    {
        QFETCH(QString, method);
        QFETCH(QString, path);
        QFETCH(bool, boardReports);
        auto config = httpConfig();
        service::BoardSettings settings;
        settings.key = "SN1";
        // The outputs to restore are looked up at the end of the test, so the board is set up to
        // have them restored.
        settings.onStart = service::StartPolicy::Restore;
        config.boards.push_back(settings);
        ServiceRig rig(config);
        auto& board = rig.plug("SN1");
        auto& hub = rig.service->hub();
        // A result that tests true is a failure, so the negation means the switch was accepted.
        QVERIFY(!hub.setChannels(service::Source::Http, "SN1", {{1, true}, {2, true}}));
        // Outputs 1 and 2 have to be reported on before the hook is set and the request is sent.
        // Otherwise a mask of 0 in the answer would prove nothing.
        QVERIFY(QTest::qWaitFor([&] { return reportsOutputs(hub, "SN1", 3); }, kPatienceMs));
        if (!boardReports)
            board.device()->setWriteHook([](std::span<const std::uint8_t>) {});
        const int port = rig.service->http()->port();
        const auto reply = ask(port, request(method.toStdString(), "/api/v1/boards/SN1" + path.toStdString(), port));
        QCOMPARE(reply.status, 200);
        const auto answer = jsonOf(reply.body).object();
        // Without a report the mask is still 3, the last one known. `reported` is what tells the
        // caller that the outputs have not been seen to go off.
        QCOMPARE(answer.value("outputs_mask").toInt(), boardReports ? 0 : 3);
        QCOMPARE(answer.value("reported"), QJsonValue(boardReports));
        // A second store, opened on the rig's directory, reads what was really saved. It is 0 in
        // all rows, also when the board reported nothing: what is restored follows the command
        // given and not the report.
        QCOMPARE(service::RestoreStore(rig.state.path().toStdString()).outputs("SN1"), std::optional<std::uint16_t>(0));
    }

    // Counts after inversion; a reset is answered with the board, its counter 0 and the others kept.
    void countsAndTheirReset()
    {
        auto config = httpConfig();
        service::BoardSettings settings;
        settings.key = "SN1";
        // Bit 1 is input 2.
        settings.inputs.invert = 0x0002;  // input 2: normally closed, so on while the board says off
        config.boards.push_back(settings);
        ServiceRig rig(config);
        rig.plug("SN1");
        QVERIFY(QTest::qWaitFor([&] { return rig.service->hub().find("SN1")->state.has_value(); }, kPatienceMs));
        const int port = rig.service->http()->port();
        // A field that is missing gives an empty list and a value that is no number gives -1, so
        // either one fails the comparison with sixteen counts.
        const auto counts = [](const std::string& body) {
            std::vector<int> values;
            for (const auto value : jsonOf(body).object().value("counts").toArray())
                values.push_back(value.toInt(-1));
            return values;
        };
        // The board's inputs follow its outputs: 1 rises, 2 falls, rises and falls again, 3 rises twice.
        for (const char* body : {R"({"1": true, "2": true, "3": true})", R"({"2": false, "3": false})", R"({"2": true, "3": true})"}) {
            // Each request is answered only once the board has reported the new outputs, so no two
            // changes run together and lose an edge. Input 2, inverted, falls with the first
            // request, rises with the second and falls with the third: one rise counted.
            QCOMPARE(ask(port, request("POST", "/api/v1/boards/SN1/outputs", port, body)).status, 200);
        }
        std::vector<int> expected(16, 0);
        expected[0] = 1;
        expected[1] = 1;
        expected[2] = 2;
        // The second rise of input 3 belongs to the last request, so once it is counted the other
        // counts are complete as well.
        QVERIFY(QTest::qWaitFor([&] { return rig.service->hub().find("SN1")->counts[2] == 2; }, kPatienceMs));
        const auto board = ask(port, request("GET", "/api/v1/boards/SN1", port));
        QCOMPARE(counts(board.body), expected);
        // Inputs 1 and 3 are on, 0x0001 + 0x0004. Input 2 is on at the board and off after
        // inversion, so the mask shows inputs as they are counted.
        QCOMPARE(jsonOf(board.body).object().value("inputs_mask").toInt(), 0x0005);

        const auto reset = ask(port, request("DELETE", "/api/v1/boards/SN1/inputs/3/count", port));
        QCOMPARE(reset.status, 200);
        // Only the entry for input 3 changes; the rest of the list has to match as before.
        expected[2] = 0;
        QCOMPARE(counts(reset.body), expected);
        // Asked again through the list, to show that the reset lasted beyond its own answer and
        // that both endpoints give the same counts.
        const auto list = jsonOf(ask(port, request("GET", "/api/v1/boards", port)).body).array();
        // The helper takes text, so the first board of the list is written out as a document of
        // its own.
        QCOMPARE(counts(QJsonDocument(list.at(0).toObject()).toJson().toStdString()), expected);
    }

    void aBoardThatIsAwayAndAStateNotYetKnown()
    {
        ServiceRig rig(httpConfig());
        auto& board = rig.plug("SN1");
        const int port = rig.service->http()->port();
        // A board that was unplugged stays known: switching it is a 503 and not the 404 of an
        // unknown id, and a GET still finds it, marked as not available.
        rig.unplug(board);
        auto reply = ask(port, request("POST", "/api/v1/boards/SN1/outputs", port, R"({"1": true})"));
        QCOMPARE(reply.status, 503);
        reply = ask(port, request("GET", "/api/v1/boards/SN1", port));
        QCOMPARE(jsonOf(reply.body).object().value("available").toBool(), false);
    }

    // Each row is a request written out by hand, so that it can lack or bend what a client library
    // would put right. `withToken` says whether the service has a token set, not whether the
    // request carries one.
    void guards_data()
    {
        QTest::addColumn<QString>("raw");  // %1: the port
        QTest::addColumn<bool>("withToken");
        QTest::addColumn<int>("status");
        // Filled in two steps. arg() with two values replaces %1 and %2 in one pass, so giving
        // "%1" for the first puts the marker back for the port, which is known only once the
        // service runs.
        const QString get = "GET /api/v1/boards HTTP/1.1\r\nHost: 127.0.0.1:%1\r\n%2Connection: close\r\n\r\n";
        QTest::newRow("loopback, no token needed") << get.arg("%1", "") << false << 200;
        QTest::newRow("localhost is a name for it") << QString("GET /api/v1/boards HTTP/1.1\r\nHost: localhost:%1\r\n\r\n")
                                                    << false << 200;
        QTest::newRow("foreign Host") << QString("GET /api/v1/boards HTTP/1.1\r\nHost: evil.example:%1\r\n\r\n") << false << 400;
        QTest::newRow("no Host") << QString("GET /api/v1/boards HTTP/1.1\r\n\r\n") << false << 400;
        // The Host is right here; the Origin of another site alone is enough for a refusal.
        QTest::newRow("foreign Origin") << get.arg("%1", "Origin: http://evil.example\r\n") << false << 400;
        // This header brings a %1 of its own. The single pass leaves it alone, and both markers
        // are replaced by the port later.
        QTest::newRow("own Origin") << get.arg("%1", "Origin: http://127.0.0.1:%1\r\n") << false << 200;
        // Once a token is set it is asked for on the loopback address too.
        QTest::newRow("no token") << get.arg("%1", "") << true << 401;
        // Differs from the right token only in the case of its last letter.
        QTest::newRow("wrong token") << get.arg("%1", "Authorization: Bearer s3cret-tokeN\r\n") << true << 401;
        // The right token is a prefix of this one, so comparing only as many characters as the
        // right one has would let it through.
        QTest::newRow("token with a tail") << get.arg("%1", "Authorization: Bearer s3cret-token2\r\n") << true << 401;
        QTest::newRow("right token") << get.arg("%1", "Authorization: Bearer s3cret-token\r\n") << true << 200;
        // HTTP defines the name of the scheme as case-insensitive, unlike the token after it.
        QTest::newRow("scheme in any case") << get.arg("%1", "Authorization: bearer s3cret-token\r\n") << true << 200;
        QTest::newRow("host in any case") << QString("GET /api/v1/boards HTTP/1.1\r\nHost: LocalHost:%1\r\n\r\n") << false << 200;
        // Only the page itself is open. With the same setting the request for the boards above
        // needs the token.
        QTest::newRow("the panel needs no token")
            << QString("GET / HTTP/1.1\r\nHost: 127.0.0.1:%1\r\n\r\n") << true << 200;
        // A form on any web page can send this type to another site without the browser asking
        // first. Requiring the JSON type keeps such a post from switching outputs.
        QTest::newRow("form post") << QString("POST /api/v1/boards/SN1/outputs HTTP/1.1\r\nHost: 127.0.0.1:%1\r\n"
                                              "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 6\r\n\r\n1=true")
                                   << false << 400;
        // The headers announce 5000 bytes, more than the 4096 allowed, so the length alone is
        // enough to refuse it.
        QTest::newRow("body over 4 KiB")
            << QString("POST /api/v1/boards/SN1/outputs HTTP/1.1\r\nHost: 127.0.0.1:%1\r\nContent-Type: application/json\r\n"
                       "Content-Length: 5000\r\n\r\n") + QString(5000, ' ')
            << false << 413;
        // The same two-step filling as above: %2 becomes the long path and %1 stays for the port.
        QTest::newRow("request line of 100 KB")
            << QString("GET /%2 HTTP/1.1\r\nHost: 127.0.0.1:%1\r\n\r\n").arg("%1", QString(100000, 'a')) << false << 431;
        QTest::newRow("not HTTP") << QString("HELLO\r\n\r\n") << false << 400;
    }
    void guards()
    {
        QFETCH(QString, raw);
        QFETCH(bool, withToken);
        QFETCH(int, status);
        QTemporaryDir dir;
        service::Secrets secrets;
        if (withToken)
            secrets.httpToken = "s3cret-token";
        // The rig takes the token apart from the configuration; without one the Secrets stay as
        // they are by default.
        ServiceRig rig(httpConfig(), secrets);
        auto& board = rig.plug("SN1");
        const int port = rig.service->http()->port();
        // A row without a %1, such as the one that is not HTTP, is left as it is by arg(), which
        // only prints a warning.
        auto reply = ask(port, raw.arg(port).toStdString());
        QCOMPARE(reply.status, status);
        // HTTP requires a 401 to say which scheme to use, so this header is part of the answer and
        // not an extra.
        if (status == 401)
            QCOMPARE(reply.headers["www-authenticate"], std::string("Bearer realm=\"vantrel16d\""));
        // None of the rows may reach the board, neither the refused ones nor the reads.
        QVERIFY(board.device()->writes().empty());
        // And the service goes on serving.
        const std::string token = withToken ? "Authorization: Bearer s3cret-token\r\n" : "";
        // A well-formed request on a fresh connection, with the token where one is set: whatever
        // the row sent must not have left the server unable to answer others.
        QCOMPARE(ask(port, request("GET", "/api/v1/boards", port, {}, token)).status, 200);
    }

    // Requests as an attacker writes them, byte for byte, each on a connection of its own; some
    // send a second request on the same connection to see that the first answer ends where it says.
    void rawRequests_data()
    {
        // The list of statuses must match exactly. A missing second answer, or stray bytes after
        // the first, makes it differ.
        QTest::addColumn<QString>("raw");  // %1: the port
        QTest::addColumn<QList<int>>("statuses");  // one per request sent
        QTest::addColumn<QString>("code");  // the first answer's error code, or empty
        QTest::addColumn<QString>("allow");  // the first answer's Allow header, or empty
        QTest::addColumn<bool>("switches");  // whether the board is sent a command
        const QString host = "Host: 127.0.0.1:%1\r\n";
        const QString board = "/api/v1/boards/SN1";
        // The length is counted in characters. That equals the bytes sent, because the text goes
        // out as Latin-1 with one byte for each character.
        const auto post = [&](const QString& path, const QString& type, const QString& body) {
            return "POST " + path + " HTTP/1.1\r\n" + host + "Content-Type: " + type + "\r\nContent-Length: "
                   + QString::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
        };
        // Asks for the connection to be closed, which ends the read on the client's side. It
        // therefore stands last where a row sends two requests.
        const auto bare = [&](const QString& method, const QString& path) {
            return method + " " + path + " HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n";
        };
        // The first Host is right and the second is not. Two of them are refused outright, so it
        // does not matter which one a reader would pick.
        QTest::newRow("two Hosts") << "GET /api/v1/boards HTTP/1.1\r\n" + host + "Host: evil.example\r\n\r\n"
                                   << QList<int>{400} << "bad_request" << "" << false;
        // HTTP/1.0 itself allows a request without a Host, but the check of names needs one, so
        // the older version is no way round it.
        QTest::newRow("HTTP/1.0 without Host") << "GET /api/v1/boards HTTP/1.0\r\n\r\n" << QList<int>{400} << "bad_request"
                                               << "" << false;
        // The HEAD leaves the connection open for the GET behind it. If a body were sent for the
        // HEAD, its bytes would stand where the second response should start.
        QTest::newRow("HEAD, then GET on one connection")
            << "HEAD /api/v1/boards HTTP/1.1\r\n" + host + "\r\n" + bare("GET", "/api/v1/boards") << QList<int>{200, 200} << ""
            << "" << false;
        QTest::newRow("HEAD of the panel, then GET") << "HEAD / HTTP/1.1\r\n" + host + "\r\n" + bare("GET", "/")
                                                     << QList<int>{200, 200} << "" << "" << false;
        // The rows with a 405 also check the Allow header, which must list exactly the methods
        // that path takes.
        QTest::newRow("DELETE on reset") << bare("DELETE", board + "/reset") << QList<int>{405} << "method_not_allowed" << "POST"
                                         << false;
        QTest::newRow("DELETE on outputs") << bare("DELETE", board + "/outputs") << QList<int>{405} << "method_not_allowed"
                                           << "POST" << false;
        QTest::newRow("DELETE on a pulse") << bare("DELETE", board + "/outputs/1/pulse") << QList<int>{405}
                                           << "method_not_allowed" << "POST" << false;
        // This path takes two methods, one to start the timer and one to stop it, and both have to
        // be listed.
        QTest::newRow("PUT on the timer") << bare("PUT", board + "/timer") << QList<int>{405} << "method_not_allowed"
                                          << "POST, DELETE" << false;
        QTest::newRow("POST on a counter") << post(board + "/inputs/1/count", "application/json", "{}") << QList<int>{405}
                                           << "method_not_allowed" << "DELETE" << false;
        // HEAD is listed next to GET, in keeping with the rows above that use it.
        QTest::newRow("POST on the list") << post("/api/v1/boards", "application/json", "{}") << QList<int>{405}
                                          << "method_not_allowed" << "GET, HEAD" << false;
        // Media types are case-insensitive, and a parameter after the semicolon, as in the next
        // row, does not make it another type.
        QTest::newRow("media type in capitals") << post(board + "/outputs", "APPLICATION/JSON", R"({"1": true})")
                                                << QList<int>{200} << "" << "" << true;
        QTest::newRow("media type with a parameter") << post(board + "/outputs", "application/json; charset=utf-8", R"({"1": true})")
                                                     << QList<int>{200} << "" << "" << true;
        // Starts with the right type but is a different one, so comparing only the beginning would
        // be wrong.
        QTest::newRow("another media type") << post(board + "/outputs", "application/jsonx", R"({"1": true})") << QList<int>{400}
                                            << "bad_request" << "" << false;
        // The two characters become the single bytes FF and FE on the wire, which are not valid
        // UTF-8. The answer must not repeat them as they are: its body is checked to be UTF-8
        // below.
        QTest::newRow("bytes that are not UTF-8 in an id") << bare("GET", "/api/v1/boards/\u00ff\u00fe") << QList<int>{404}
                                                           << "not_found" << "" << false;
        // The same two bytes, but they appear only after the path is decoded, so a check of the
        // raw request line would miss them.
        QTest::newRow("percent-encoded bytes in an id") << bare("GET", "/api/v1/boards/%FF%FE") << QList<int>{404} << "not_found"
                                                        << "" << false;
        // Leading zeros are refused rather than dropped. Otherwise "5" and "05" in one body would
        // be two keys for the same output.
        QTest::newRow("channel 05 in a body") << post(board + "/outputs", "application/json", R"({"05": true})") << QList<int>{400}
                                              << "bad_request" << "" << false;
        // Read as a number this is plain 1, but it is far longer than any channel's name, so its
        // form is what has to be checked.
        QTest::newRow("channel 0000000000000000001 in a body")
            << post(board + "/outputs", "application/json", R"({"0000000000000000001": true})") << QList<int>{400}
            << "bad_request" << "" << false;
        // The same rule in a path. There it means that no such output exists, hence the 404.
        QTest::newRow("channel 05 in a path") << post(board + "/outputs/05/pulse", "application/json", R"({"ms": 20})")
                                              << QList<int>{404} << "not_found" << "" << false;
        // Framed by Content-Length, this would be a reset with an empty body.
        QTest::newRow("a transfer coding that is not chunked")
            << "POST " + board + "/reset HTTP/1.1\r\n" + host + "Transfer-Encoding: xchunked\r\nContent-Length: 0\r\n\r\n"
            << QList<int>{400} << "bad_request" << "" << false;
    }
    void rawRequests()
    {
        QFETCH(QString, raw);
        QFETCH(QList<int>, statuses);
        QFETCH(QString, code);
        QFETCH(QString, allow);
        QFETCH(bool, switches);
        ServiceRig rig(httpConfig());
        auto& board = rig.plug("SN1");
        QVERIFY(QTest::qWaitFor([&] { return rig.service->hub().find("SN1")->state.has_value(); }, kPatienceMs));
        const int port = rig.service->http()->port();
        // Latin-1: a character below 256 is that byte on the wire.
        const std::string bytes = QString(raw).replace("%1", QString::number(port)).toLatin1().toStdString();
        // The blocking socket calls are handed to whileServing() and not made here directly. The
        // lambda has its own copies of the port and the bytes.
        const std::string data = whileServing([port, bytes] {
            const int fd = connectWithPatience(port);
            sendAll(fd, bytes);
            auto all = readToEnd(fd);
            ::close(fd);
            return all;
        });
        // Rebuilt from the bytes themselves: each " HTTP/1." marks a request line, and its
        // beginning tells whether it was a HEAD. For the row with HEAD and then GET the result is
        // true, false.
        std::vector<bool> heads;
        for (std::size_t at = 0; (at = bytes.find(" HTTP/1.", at)) != std::string::npos; ++at) {
            // The first request line has no line break before it, so it starts at 0.
            const auto line = bytes.rfind('\n', at);
            heads.push_back(bytes.compare(line == std::string::npos ? 0 : line + 1, 5, "HEAD ") == 0);
        }
        const auto replies = responsesOf(data, heads);
        QList<int> got;
        for (const auto& reply : replies)
            got.push_back(reply.status);
        QCOMPARE(got, statuses);
        // There is a first reply at this point: each row expects at least one status, and the
        // comparison above leaves the test if the lists differ.
        const auto& first = replies.front();
        if (heads.front()) {
            // The body has been taken as empty for a HEAD, so the announced length is what there
            // is to check.
            QVERIFY(std::stoul(first.headers.at("content-length")) > 0);  // what a GET would get
        } else {
            // Checked before parsing, so that a body which repeats the request's bytes unchanged
            // is reported for what it is.
            QVERIFY2(text::isUtf8(first.body), first.body.c_str());
            const auto json = jsonOf(first.body);
            QVERIFY2(!json.isNull(), first.body.c_str());
            if (!code.isEmpty())
                QCOMPARE(json.object().value("error").toObject().value("code").toString(), code);
        }
        // An answer without the header counts as empty, so rows that expect none fail if one is
        // sent.
        QCOMPARE(QString::fromStdString(first.headers.count("allow") ? first.headers.at("allow") : ""), allow);
        // The list has to be that one command, output 1 on. In the other rows the board must have
        // received nothing.
        if (switches)
            QVERIFY(QTest::qWaitFor([&] { return commandsOf(board) == std::vector<Bytes>{{2, 0, 1}}; }, kPatienceMs));
        else
            QVERIFY(board.device()->writes().empty());
    }

    // Who a request's Host and Origin may name, on each kind of listening address. Only a
    // loopback address is listened on in a test: these rows ask the same rules directly.
    void hostNames_data()
    {
        // In these rows the service listens on port 8016, and what counts is the name together
        // with the port.
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("host");  // %1: the machine's host name
        QTest::addColumn<bool>("allowed");
        const QString wildcard = "0.0.0.0", v6 = "::", loopback = "127.0.0.1";
        QTest::newRow("another site, on 0.0.0.0") << wildcard << "evil.example:8016" << false;
        QTest::newRow("another site, on [::]") << v6 << "evil.example:8016" << false;
        QTest::newRow("no Host, on 0.0.0.0") << wildcard << "" << false;
        QTest::newRow("the host name, on 0.0.0.0") << wildcard << "%1:8016" << true;
        // The text is the same as in the row above. The word "capitals" in the row's name makes
        // the test turn it into upper case, so it has to stay in the name.
        QTest::newRow("the host name in capitals") << wildcard << "%1:8016" << true;
        QTest::newRow("the host name on mDNS") << wildcard << "%1.local:8016" << true;
        QTest::newRow("the host name, another port") << wildcard << "%1:8017" << false;
        // Begins with the machine's name but belongs to another domain, so a match of the
        // beginning must not be enough.
        QTest::newRow("a name that starts as the host name") << wildcard << "%1.evil.example:8016" << false;
        QTest::newRow("localhost, on 0.0.0.0") << wildcard << "localhost:8016" << true;
        QTest::newRow("an interface address, on 0.0.0.0") << wildcard << "127.0.0.1:8016" << true;
        QTest::newRow("an IPv6 interface address, on [::]") << v6 << "[::1]:8016" << true;
        QTest::newRow("a name of [http] hosts") << wildcard << "relays.example:8016" << true;
        // Names from the configuration hold on any listening address, also on loopback, where a
        // proxy on the same machine may pass them on.
        QTest::newRow("a name of [http] hosts, on loopback") << loopback << "relays.example:8016" << true;
        // The machine's own name is accepted on the wildcard addresses but not here, where the
        // service listens on loopback only.
        QTest::newRow("the host name, on loopback") << loopback << "%1:8016" << false;
        // 8016 is not the default port of http, so a client that means this service puts it in the
        // Host.
        QTest::newRow("without the port") << wildcard << "localhost" << false;
    }
    void hostNames()
    {
        QFETCH(QString, address);
        QFETCH(QString, host);
        QFETCH(bool, allowed);
        service::HostNames names(address.toStdString(), 8016, {"relays.example"});
        // The machine's name is known only when the test runs, so the rows carry a marker for it.
        std::string name = host.replace("%1", QString::fromStdString(board::hostName())).toStdString();
        if (QByteArray(QTest::currentDataTag()).contains("capitals"))
            name = QString::fromStdString(name).toUpper().toStdString();
        QCOMPARE(names.allows(name), allowed);
        // An Origin names a page of one of those hosts.
        QCOMPARE(names.allowsOrigin("http://" + name), allowed && !name.empty());
        // Stays refused whatever the row is about: the site is foreign and the scheme is not the
        // one served.
        QVERIFY(!names.allowsOrigin("https://evil.example"));
    }

    // refusal() gets the settings and whether a token is set, and returns a failure if the service
    // must not listen like that. An address others can reach needs the token; loopback may do
    // without.
    void listeningBeyondLoopbackNeedsAToken()
    {
        service::HttpSettings settings;
        settings.address = "0.0.0.0";
        QVERIFY(service::HttpApi::refusal(settings, false));
        QVERIFY(!service::HttpApi::refusal(settings, true));
        settings.address = "127.0.0.1";
        QVERIFY(!service::HttpApi::refusal(settings, false));
    }

    // What Home Assistant links a device to: the panel as other machines reach it, never loopback.
    void thePanelsAddressForOthers_data()
    {
        // An empty url means there is nothing to link to, since a loopback address would lead
        // other machines to themselves.
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("url");
        const QString host = QString::fromStdString(board::hostName());
        QTest::newRow("loopback") << "127.0.0.1" << "";
        QTest::newRow("IPv6 loopback") << "::1" << "";
        QTest::newRow("one address") << "192.168.1.5" << "http://192.168.1.5:8016/";
        // In a url the brackets are needed to tell the colons of the address from the one before
        // the port.
        QTest::newRow("IPv6 address") << "fd00::5" << "http://[fd00::5]:8016/";
        // A wildcard address is one to listen on and not one to open, so the machine's host name
        // takes its place.
        QTest::newRow("every address") << "0.0.0.0" << "http://" + host + ":8016/";
        QTest::newRow("every IPv6 address") << "::" << "http://" + host + ":8016/";
    }
    void thePanelsAddressForOthers()
    {
        QFETCH(QString, address);
        QFETCH(QString, url);
        service::HttpSettings settings;
        settings.address = address.toStdString();
        QCOMPARE(QString::fromStdString(service::HttpApi::panelUrl(settings, 8016)), url);
        // With HTTP switched off there is no panel, and so no url, whatever address is set.
        settings.enabled = false;
        QCOMPARE(service::HttpApi::panelUrl(settings, 8016), std::string());
    }

    void slowAndGreedyClientsAreCutOffWhileOthersAreServed()
    {
        service::HttpServer::Limits limits;
        // Small limits keep the test short: a request has one second to arrive, and 50 connections
        // are reached quickly.
        limits.requestSeconds = 1;
        limits.maxConnections = 50;
        ServiceRig rig(httpConfig(), {}, limits);
        const int port = rig.service->http()->port();

        // A byte every 300 ms: the request would take a minute; the server ends it.
        const bool cutOff = whileServing([port] {
            const int fd = connectWithPatience(port);
            const std::string text = "GET /api/v1/boards HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
            // The request has about 54 bytes, so at one every 300 ms it would take some 16 s to
            // arrive. The limit counts for the request as a whole: a byte now and then must not
            // extend it.
            for (char c : text) {
                if (!sendAll(fd, std::string(1, c)))
                    break;
                // The poll is also the pause between two bytes. It waits out the 300 ms unless the
                // server does something first.
                pollfd ready{fd, POLLIN, 0};
                if (::poll(&ready, 1, 300) > 0) {
                    char byte;
                    // Only a close counts as cut off. A byte to read would mean the server had
                    // sent an answer to an incomplete request, and the result would be false.
                    const bool closed = ::recv(fd, &byte, 1, 0) <= 0;
                    ::close(fd);
                    return closed;
                }
            }
            ::close(fd);
            return false;
        });
        QVERIFY(cutOff);

        // A thousand idle connections: beyond the cap each new one takes the place of the one
        // that has waited longest, and the last are cut off once quiet long enough.
        const int turnedAway = whileServing([port] {
            // The client ends stay open together until all are made, so the process has to be
            // allowed more than a thousand open files.
            std::vector<int> fds;
            for (int i = 0; i < 1000; ++i)
                fds.push_back(connectWithPatience(port));
            int closed = 0;
            // recv blocks until the server closes, as nothing was sent that it could answer. Most
            // connections were closed by then to make room; the last ones wait here for the
            // one-second limit.
            for (int fd : fds) {
                char byte;
                // A connection that could not be made counts as turned away as well.
                if (fd < 0 || ::recv(fd, &byte, 1, 0) <= 0)
                    ++closed;
                if (fd >= 0)
                    ::close(fd);
            }
            return closed;
        });
        QCOMPARE(turnedAway, 1000);
        // After all that, an ordinary request still gets its answer.
        QCOMPARE(ask(port, request("GET", "/api/v1/boards", port)).status, 200);
    }

    // Event streams take at most 64 of the 256 connections, and idle sockets give way: with
    // every connection taken, a request is still answered.
    void theApiStaysReachableWithEveryConnectionTaken()
    {
        ServiceRig rig(httpConfig());
        const int port = rig.service->http()->port();
        // The default limits, with the rig above given none of its own, so the loops below follow
        // if the defaults change.
        const service::HttpServer::Limits limits;
        const auto openStream = [port] {
            const int fd = connectWithPatience(port);
            sendAll(fd, "GET /api/v1/events HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n");
            return fd;
        };
        std::vector<int> fds;
        for (int i = 0; i < limits.maxStreams; ++i)
            fds.push_back(openStream());
        // A stream counts only once the server has handled its request. Going on earlier could let
        // the next one in below the limit.
        QVERIFY(QTest::qWaitFor([&] { return rig.service->http()->streamClients() == limits.maxStreams; }, kPatienceMs));
        // One stream too many is refused with a proper answer and not left hanging or dropped.
        const auto tooMany = ask(port, request("GET", "/api/v1/events", port));
        QCOMPARE(tooMany.status, 503);
        QCOMPARE(jsonOf(tooMany.body).object().value("error").toObject().value("code").toString(), QString("unavailable"));
        // The rest of the connections, opened and left idle.
        for (int i = limits.maxStreams; i < limits.maxConnections; ++i)
            fds.push_back(connectWithPatience(port));
        // The request itself needs a connection beyond the limit, so an idle one has to make room
        // for it.
        QCOMPARE(ask(port, request("GET", "/api/v1/boards", port)).status, 200);
        // The streams are all still there: they are quiet too, but they are not taken for idle
        // connections.
        QCOMPARE(rig.service->http()->streamClients(), limits.maxStreams);
        for (int fd : fds)
            ::close(fd);
    }

    void eventsComeInOrderToEveryClient()
    {
        ServiceRig rig(httpConfig());
        auto& board = rig.plug("SN1");
        const int port = rig.service->http()->port();
        QVERIFY(QTest::qWaitFor([&] { return rig.service->hub().find("SN1")->state.has_value(); }, kPatienceMs));
        // Returns a future for the first `wanted` events of one client. The policy has to be
        // launch::async: a deferred task would start only at get(), and the polling with
        // wait_for() below would not see it become ready.
        auto readEvents = [port](int wanted) {
            return std::async(std::launch::async, [port, wanted] {
                const int fd = connectWithPatience(port);
                sendAll(fd, request("GET", "/api/v1/events", port));
                std::string data;
                char chunk[4096];
                std::vector<std::string> events;
                // Ends early if the connection closes, and the caller then finds fewer events than
                // it asked for.
                while (int(events.size()) < wanted) {
                    const auto n = ::recv(fd, chunk, sizeof chunk, 0);
                    if (n <= 0)
                        break;
                    data.append(chunk, std::size_t(n));
                    std::size_t end;
                    // A blank line ends an event. One read can bring several events or part of
                    // one, so whatever follows the last blank line stays in `data` for the next
                    // read.
                    while ((end = data.find("\n\n")) != std::string::npos) {
                        const std::string event = data.substr(0, end);
                        data.erase(0, end + 2);
                        // The response head ends in "\r\n\r\n", which holds no "\n\n", so it is
                        // still in front of the first event and has to be cut off. Blocks without
                        // an event line are passed over and not counted.
                        if (event.rfind("event: ", 0) == 0 || event.find("\nevent: ") != std::string::npos)
                            events.push_back(event.substr(event.find("event: ")));
                    }
                }
                ::close(fd);
                return events;
            });
        };
        // Five events: the list on connecting, the state, the input edge, the list after
        // unplugging and the list with the new board.
        auto first = readEvents(5);
        auto second = readEvents(5);
        // Both clients have to be connected before anything happens, or one of them would miss the
        // first change.
        QVERIFY(QTest::qWaitFor([&] { return rig.service->http()->streamClients() == 2; }, kPatienceMs));
        // Switched in the name of another source, to show that the stream tells of changes that
        // did not come through HTTP.
        QVERIFY(!rig.service->hub().setOutput(service::Source::Mqtt, "SN1", 1, true));
        // The board must have reported before it is unplugged, or the state and the edge might not
        // come at all.
        QVERIFY(QTest::qWaitFor([&] { return reportsOutputs(rig.service->hub(), "SN1", 1); }, kPatienceMs));
        rig.unplug(board);
        rig.plug("SN2");
        for (auto* events : {&first, &second}) {
            // The future is polled with a wait of zero, so qWaitFor() keeps handling events in
            // between. A plain get() would block this thread until the events had come.
            QVERIFY(QTest::qWaitFor([&] { return events->wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
                                    kPatienceMs));
            const auto got = events->get();
            QCOMPARE(got.size(), std::size_t(5));
            QVERIFY(got[0].rfind("event: boards\ndata: [", 0) == 0);  // the list, at once
            QVERIFY(got[1].rfind("event: state\ndata: {\"id\": \"SN1\"", 0) == 0);
            // The payload starts six characters after the beginning of "data: ".
            QVERIFY(jsonOf(got[1].substr(got[1].find("data: ") + 6)).object().value("outputs_mask").toInt() == 1);
            // The board's input 1 follows its output 1: the edge after the state that shows it.
            QVERIFY(got[2].rfind("event: input\ndata: ", 0) == 0);
            // take() removes the time, the one field that differs from run to run, after checking
            // that it parses. What is left can be compared as a whole, so an extra field would be
            // noticed too.
            auto edge = jsonOf(got[2].substr(got[2].find("data: ") + 6)).object();
            QVERIFY(QDateTime::fromString(edge.take("time").toString(), Qt::ISODateWithMs).isValid());
            QCOMPARE(edge, (QJsonObject{{"id", "SN1"}, {"input", 1}, {"event", "rising"}}));
            QVERIFY(got[3].rfind("event: boards", 0) == 0);  // unplugged
            // Both changes send the whole list again and not just the board concerned.
            QVERIFY(got[3].find(R"("available": false)") != std::string::npos);
            QVERIFY(got[4].rfind("event: boards", 0) == 0);  // the new board
            QVERIFY(got[4].find("SN2") != std::string::npos);
        }
    }

    void aClientThatFallsBehindIsLetGo()
    {
        // The server alone, with a small allowance: a reader keeps up, a sleeper does not.
        service::HttpServer::Limits limits;
        // 256 KiB is about four of the events sent below.
        limits.maxStreamBacklog = 256 * 1024;
        // Any request is answered with an open stream, so neither a hub nor a board is needed
        // here.
        service::HttpServer server(
            [](const service::HttpRequest&, std::function<void(service::HttpResponse)> reply) {
                service::HttpResponse response;
                response.stream = true;
                reply(response);
            },
            limits);
        const auto failure = server.listen("127.0.0.1", 0);
        QVERIFY2(!failure, failure.message.c_str());
        const int port = server.port();
        // `small` gives the socket a small receive buffer, so that less data fits between the
        // server and a client that does not read. It is set before connecting, when the window is
        // agreed.
        const auto open = [port](bool small) {
            const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
            if (small) {
                const int size = 4096;
                ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
            }
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_port = htons(std::uint16_t(port));
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
            sendAll(fd, request("GET", "/api/v1/events", port));
            return fd;
        };
        // This client sends its request and then reads nothing until all events are out.
        const int sleeper = open(true);
        const int reader = open(false);
        // Both streams have to be registered first, as a broadcast reaches only those connected at
        // that moment.
        QVERIFY(QTest::qWaitFor([&] { return server.streamClients() == 2; }, kPatienceMs));
        // 15 characters in front, 65,536 of payload and 2 line breaks: 65,553 bytes each, about
        // 13.1 million for the 200.
        const std::string event = "event: x\ndata: " + std::string(64 * 1024, 'x') + "\n\n";
        constexpr int kEvents = 200;  // 13 MB: more than any socket buffers hold
        // Written by the reader's thread and read by this one, hence atomic.
        std::atomic<std::size_t> total{0};
        auto received = std::async(std::launch::async, [reader, &event, &total] {
            char chunk[65536];
            // The bytes of the response head are counted too, so `total` runs ahead of the events
            // by that much.
            while (total < kEvents * event.size()) {
                const auto n = ::recv(reader, chunk, sizeof chunk, 0);
                if (n <= 0)
                    break;
                total += std::size_t(n);
            }
        });
        // One event after the other, as fast as the reader takes them.
        for (std::size_t i = 1; i <= kEvents; ++i) {
            server.broadcast(event);
            // Waiting for each event keeps the reader's backlog to about one event, well below the
            // limit. The sleeper's grows with each one, so only it can exceed the allowance.
            QVERIFY(QTest::qWaitFor([&] { return total >= i * event.size(); }, kPatienceMs));
        }
        // Joins the reading thread before its socket is closed further down.
        received.get();
        // The sleeper was cut off: what it reads ends before all of it.
        const std::size_t sleeperGot = whileServing([sleeper] {
            std::size_t got = 0;
            char chunk[65536];
            for (;;) {
                // Reads what the system's buffers still held for the sleeper. A close and a reset
                // both end the loop, as either can follow from being cut off.
                const auto n = ::recv(sleeper, chunk, sizeof chunk, 0);
                if (n <= 0)
                    return got;
                got += std::size_t(n);
            }
        });
        // Had the server kept the whole backlog for it, all 200 events would have arrived.
        QVERIFY(sleeperGot < kEvents * event.size());
        ::close(sleeper);
        ::close(reader);
        // Stopped explicitly, as this server stands alone without a rig around it.
        server.stop();
    }
};

// An event loop is needed for the server and for qWaitFor(), but no display, so the tests also run
// on a machine without one.
QTEST_GUILESS_MAIN(TestServiceHttp)
#include "test_service_http.moc"
