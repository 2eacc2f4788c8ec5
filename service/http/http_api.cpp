/*
 * Serves the web panel, a JSON API over the boards of a BoardHub, metrics and a live event stream.
 * The HTTP server hands each request to handle(), which checks host, origin and token, answers
 * what concerns no single board and passes the rest to routeBoard(). A switching command goes to
 * the hub, whose callback says whether it was written; answerOnceReported() then waits for the
 * board's own report before replying. Separately, hub signals connected in the constructor are
 * broadcast to the open streams. start() opens the port and then fills the list of allowed hosts,
 * without which handle() refuses requests.
 */
#include "service/http/http_api.h"

#include "core/board_identity.h"
#include "core/board_json.h"
#include "core/command_text.h"
#include "core/json_text.h"
#include "core/text.h"
#include "service/http/http_request.h"
#include "service/hub/log.h"
#include "service/metrics/exposition.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

// The panel's files are built into the service's library; a static library's resources must
// be registered by hand, from outside any namespace.
static void registerWebFiles()
{
    Q_INIT_RESOURCE(web);
}

namespace service {
namespace {

HttpResponse error(int status, const std::string& code, const std::string& message)
{
    HttpResponse response;
    response.status = status;
    response.body = board::errorJson(code, message);
    if (status == 401)
        response.headers.emplace_back("WWW-Authenticate", "Bearer realm=\"vantrel16d\"");
    return response;
}

HttpResponse ok(std::string body)
{
    HttpResponse response;
    response.body = std::move(body);
    return response;
}

// How long the answer to a switching command waits for the board to report the switch. A board
// reports every change at once; one that does not must not hold the caller up for long.
constexpr std::chrono::milliseconds kReportPatience{1000};

bool isLoopback(const std::string& address)
{
    return address == "127.0.0.1" || address == "::1" || address.rfind("127.", 0) == 0;
}

// The panel's files, built into the program.
struct Asset {
    // Compared whole with the route's file; "" is the front page. The table lists all that can be
    // served, so no part of a request ever becomes a resource path.
    const char* path;
    const char* resource;
    const char* type;
};
constexpr Asset kAssets[] = {
    {"", ":/web/index.html", "text/html; charset=utf-8"},
    {"app.js", ":/web/app.js", "text/javascript; charset=utf-8"},
    {"style.css", ":/web/style.css", "text/css; charset=utf-8"},
    {"icon.svg", ":/web/icon.svg", "image/svg+xml"},
};

// The panel loads nothing from elsewhere, and no other page may frame it.
constexpr char kContentPolicy[] =
    "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; connect-src 'self'; "
    "base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

}  // namespace

board::Failure HttpApi::refusal(const HttpSettings& settings, bool haveToken)
{
    if (!settings.enabled || haveToken || isLoopback(settings.address))
        return {};
    return board::unusable("listening on " + settings.address
                           + " needs a token: set [http] token_file, or listen on 127.0.0.1");
}

std::string HttpApi::panelUrl(const HttpSettings& settings, int port)
{
    if (!settings.enabled || isLoopback(settings.address))
        return {};
    std::string host = settings.address;
    if (host == "0.0.0.0" || host == "::")
        host = board::hostName();  // one of the names the service answers to
    else if (host.find(':') != std::string::npos)
        host = "[" + host + "]";
    return "http://" + host + ":" + std::to_string(port) + "/";
}

HttpApi::HttpApi(BoardHub& hub, const HttpSettings& settings, std::string token, HttpServer::Limits limits, QObject* parent)
    : QObject(parent), hub_(hub), settings_(settings), token_(std::move(token)),
      server_([this](const HttpRequest& request, std::function<void(HttpResponse)> reply) { handle(request, std::move(reply)); },
              limits)
{
    registerWebFiles();
    // The signal brings only an id, so the board is looked up again, and one that has gone sends
    // nothing. The empty line ends the event, and the JSON has to stay on one line to fit a single
    // data field.
    connect(&hub_, &BoardHub::stateChanged, this, [this](const QString& id) {
        if (const auto* board = hub_.find(id.toStdString()))
            server_.broadcast("event: state\ndata: " + boardJson(*board) + "\n\n");
    });
    connect(&hub_, &BoardHub::inputChanged, this, [this](const QString& id, int channel, bool rising, const QString& time) {
        server_.broadcast("event: input\ndata: "
                          + json::Object()
                                .add("id", id.toStdString())
                                .add("input", channel)
                                .add("event", rising ? "rising" : "falling")
                                .add("time", time.toStdString())
                                .str()
                          + "\n\n");
    });
    for (const auto changed : {&BoardHub::timerChanged, &BoardHub::tripChanged}) {
        connect(&hub_, changed, this, [this](const QString& id) {
            if (const auto* board = hub_.find(id.toStdString()))
                server_.broadcast("event: state\ndata: " + boardJson(*board) + "\n\n");
        });
    }
    connect(&hub_, &BoardHub::boardsChanged, this,
            [this] { server_.broadcast("event: boards\ndata: " + boardsJson() + "\n\n"); });
}

board::Failure HttpApi::start()
{
    if (auto failure = server_.listen(settings_.address, settings_.port))
        return failure;
    // Built after listen() because the allowed names carry the port really bound. Until then the
    // list is empty and every Host would be refused.
    hostNames_ = HostNames(settings_.address, server_.port(), settings_.hosts);
    const bool v6 = settings_.address.find(':') != std::string::npos;
    log::info("HTTP API and web panel on http://" + (v6 ? "[" + settings_.address + "]" : settings_.address) + ":"
              + std::to_string(server_.port()) + "/" + (token_.empty() ? "" : " (token required)"));
    return {};
}

void HttpApi::stop()
{
    server_.stop();
}

bool HttpApi::authorized(const std::string& authorization) const
{
    if (token_.empty())
        return true;
    // The scheme's name is not case-sensitive; the token is.
    const std::string prefix = "bearer ";
    const bool bearer = authorization.size() > prefix.size()
                        && text::equalsIgnoringCase(std::string_view(authorization).substr(0, prefix.size()), prefix);
    const std::string given = bearer ? authorization.substr(prefix.size()) : std::string();
    // Every byte is looked at whatever the first difference, so the time taken tells nothing.
    unsigned difference = given.size() == token_.size() ? 0u : 1u;
    // Runs over the real token's length, with missing bytes read as 0. For the token abc, abd
    // leaves 'c' ^ 'd' = 7 and fails; abcd matches in every byte compared, but its length has
    // already set the difference to 1, so it fails as well.
    for (std::size_t i = 0; i < token_.size(); ++i) {
        const char theirs = i < given.size() ? given[i] : '\0';
        difference |= static_cast<unsigned>(static_cast<unsigned char>(theirs) ^ static_cast<unsigned char>(token_[i]));
    }
    return difference == 0;
}

std::string HttpApi::boardJson(const BoardRecord& board) const
{
    return boardObject(board).str();
}

// Kept apart from boardJson() so that answerOnceReported() can add a field before the text is
// made.
json::Object HttpApi::boardObject(const BoardRecord& board) const
{
    std::vector<std::string> outputs;
    std::vector<std::string> inputs;
    for (std::size_t k = 0; k < 16; ++k) {
        outputs.push_back(json::quote(board.outputNames[k]));
        inputs.push_back(json::quote(board.inputNames[k]));
    }
    json::Object object;
    object.add("id", board.id)
        .add("name", board.name)
        .addRaw("channels", json::Object().addRaw("outputs", json::array(outputs)).addRaw("inputs", json::array(inputs)).str());
    board::addDeviceFields(object, board.device);
    object.add("available", board.available);
    board::addStateFields(object, board.state);
    object.addRaw("timer", board::timerJson(board.timerRunning, board.timerPeriod));
    object.addRaw("safety", tripJson(hub_.trip(board.id)));
    std::vector<std::string> counts;
    for (const auto count : board.counts)
        counts.push_back(std::to_string(count));
    object.addRaw("counts", json::array(counts));
    return object;
}

std::string HttpApi::boardsJson() const
{
    std::vector<std::string> all;
    for (const auto* board : hub_.boards())
        all.push_back(boardJson(*board));
    return json::array(all);
}

void HttpApi::handle(const HttpRequest& request, std::function<void(HttpResponse)> reply)
{
    // A page of another site that a DNS trick points at us still names its own host here, and
    // a page of another site that sends us a request names its own origin.
    if (!hostNames_.allows(request.host))
        return reply(error(400, "bad_request", "the Host header does not name this service"));
    if (!request.origin.empty() && !hostNames_.allowsOrigin(request.origin))
        return reply(error(400, "bad_request", "requests from another site are refused"));

    const auto match = matchRoute(request.method, request.target);
    const bool metrics = match.route && match.route->endpoint == Endpoint::Metrics;
    // metrics_ may be unset, and calling an empty std::function would throw; this check is what
    // lets the Metrics case below call it.
    if (metrics && !metrics_)
        return reply(error(404, "not_found", "no such page"));
    // Nothing is said about the API, not even what it has, without the token.
    if ((match.api || metrics) && !authorized(request.authorization))
        return reply(error(401, "unauthorized", "a valid Authorization: Bearer token is needed"));
    // Comes after the token check, so without a valid token a wrong method and an unknown path of
    // the API both give 401. With it, a known path gives 405 and the methods it takes.
    if (!match.route && !match.allowed.empty()) {
        HttpResponse response = error(405, "method_not_allowed", "this path takes " + match.allowed);
        response.headers.emplace_back("Allow", match.allowed);
        return reply(std::move(response));
    }
    if (!match.route)
        return reply(error(404, "not_found", match.api ? "no such endpoint" : "no such page"));
    const Route& route = *match.route;

    switch (route.endpoint) {
    case Endpoint::Panel: return servePanel(route.file, reply);
    case Endpoint::Metrics: {
        HttpResponse response = ok(metrics_());
        response.contentType = metrics::kContentType;
        return reply(std::move(response));
    }
    case Endpoint::Events: {
        HttpResponse response;
        // A new stream starts with the full list, so a client needs no separate request before
        // changes arrive. By the event-stream format, retry tells it to reconnect after 2000 ms.
        response.body = "retry: 2000\n\nevent: boards\ndata: " + boardsJson() + "\n\n";
        if (request.method == "HEAD") {
            response.contentType = "text/event-stream; charset=utf-8";
            response.body.clear();  // what a GET would start with, without a stream
            return reply(std::move(response));
        }
        response.stream = true;
        return reply(std::move(response));
    }
    case Endpoint::Boards: return reply(ok(boardsJson()));
    case Endpoint::Heartbeat: {
        // Like a reset it says nothing more than that it came: an empty body, or a JSON object.
        if (!request.body.empty()) {
            if (!isJsonMediaType(request.contentType))
                return reply(error(400, "bad_request", "send no body, or a JSON one with Content-Type: application/json"));
            if (!QJsonDocument::fromJson(QByteArray::fromStdString(request.body)).isObject())
                return reply(error(400, "bad_request", "the body is not a JSON object"));
        }
        // Reached only when the body was acceptable, so a malformed request does not count as a
        // heartbeat.
        hub_.heartbeat();
        return reply(ok("{}"));
    }
    default: break;
    }
    routeBoard(request, route, std::move(reply));
}

void HttpApi::servePanel(const std::string& file, const std::function<void(HttpResponse)>& reply)
{
    for (const auto& asset : kAssets) {
        if (file != asset.path)
            continue;
        QFile resource(QString::fromLatin1(asset.resource));
        if (!resource.open(QIODevice::ReadOnly))
            return reply(error(404, "not_found", "no such file"));
        HttpResponse response = ok(resource.readAll().toStdString());
        response.contentType = asset.type;
        response.headers.emplace_back("Content-Security-Policy", kContentPolicy);
        response.headers.emplace_back("Referrer-Policy", "no-referrer");
        return reply(std::move(response));
    }
    reply(error(404, "not_found", "no such page"));
}

void HttpApi::refuse(const board::Failure& failure, const std::function<void(HttpResponse)>& reply)
{
    using Kind = board::Failure::Kind;
    // The kind picks the status and the code; the message goes through unchanged. An interlock
    // shares 400 with bad input but has a code of its own, so a client can tell the two apart.
    switch (failure.kind) {
    case Kind::NotFound: return reply(error(404, "not_found", failure.message));
    case Kind::BadInput: return reply(error(400, "bad_request", failure.message));
    case Kind::Interlocked: return reply(error(400, "interlock", failure.message));
    case Kind::StateUnknown: return reply(error(409, "conflict", failure.message));
    default: break;  // absent, busy: try again later
    }
    reply(error(503, "unavailable", failure.message));
}

// Checks the request, sends the command and sees that one answer is given: at once for bad input
// or a refusal, later through `written` once the hub has dealt with the reports. Nothing goes to
// the hub until the parts of the request that the command uses have been checked.
void HttpApi::routeBoard(const HttpRequest& request, const Route& route, std::function<void(HttpResponse)> reply)
{
    const std::string& id = route.board;
    if (!hub_.find(id))
        return reply(error(404, "not_found", "no board " + id));
    if (route.endpoint == Endpoint::Board)
        return reply(ok(boardJson(*hub_.find(id))));

    // What changes state takes a JSON object (an empty body for reset and DELETE): a form on
    // another site cannot send one without asking first.
    QJsonObject body;
    // A POST with no body goes through the checks and is refused, except for reset. A DELETE with
    // none skips them and leaves `body` empty. A body sent along with a reset or DELETE must still
    // be a JSON object, though its content is not used.
    if (!request.body.empty() || request.method == "POST") {
        const bool bodyless = request.body.empty() && route.endpoint == Endpoint::Reset;
        if (!bodyless) {
            if (!isJsonMediaType(request.contentType))
                return reply(error(400, "bad_request", "send a JSON body with Content-Type: application/json"));
            QJsonParseError parseError;
            const auto document = QJsonDocument::fromJson(QByteArray::fromStdString(request.body), &parseError);
            if (parseError.error != QJsonParseError::NoError || !document.isObject())
                return reply(error(400, "bad_request", "the body is not a JSON object"));
            body = document.object();
        }
    }

    // These live on the heap because the hub may call `written` after this function has returned.
    // `reply` is moved into `shared` here and must not be used below.
    auto answered = std::make_shared<bool>(false);
    auto shared = std::make_shared<std::function<void(HttpResponse)>>(std::move(reply));
    // The outputs the command switches, filled in below before it is sent.
    auto expected = std::make_shared<Expected>();
    // Captures by value so that it can outlive this call; `expected` is a shared pointer, so what
    // is filled in later is still seen. The first answer wins: a second call finds `answered` set
    // and does nothing.
    const auto written = [this, id, answered, shared, expected](bool allWritten) {
        if (*answered)
            return;
        *answered = true;
        // One command not taken fails the whole request, even if others were written.
        if (!allWritten)
            return (*shared)(error(503, "unavailable", "board " + id + " did not take every command"));
        answerOnceReported(id, *expected, *shared);
    };
    const auto badRequest = [&](const std::string& why) {
        *answered = true;
        (*shared)(error(400, "bad_request", why));
    };
    board::Failure failure;

    if (route.endpoint == Endpoint::Outputs) {
        if (body.contains(QStringLiteral("mask"))) {
            if (body.size() != 1)
                return badRequest("give either a mask or channels, not both");
            const auto mask = body.value(QStringLiteral("mask"));
            // The number must survive a trip through an integer: 18.5 comes back as 18 and is
            // refused. -1 and 65536 survive it and fail the range tests; 18 passes them all.
            if (!mask.isDouble() || mask.toDouble() != static_cast<double>(static_cast<qint64>(mask.toDouble()))
                || mask.toDouble() < 0 || mask.toDouble() > 0xFFFF)
                return badRequest("mask must be a whole number 0-65535");
            *expected = {0xFFFF, static_cast<std::uint16_t>(mask.toInt())};
            // `expected` is set before this call because the hub may run `written` from inside it.
            failure = hub_.setOutputs(Source::Http, id, static_cast<std::uint16_t>(mask.toInt()), written);
        } else {
            if (body.isEmpty())
                return badRequest("give channels, as {\"5\": true}, or {\"mask\": 18}");
            std::vector<board::Switch> changes;
            // Every entry is checked before anything is sent, so {"5": true, "17": true} switches
            // nothing, not even channel 5.
            for (auto it = body.begin(); it != body.end(); ++it) {
                const auto channel = board::parseChannel(it.key().toStdString());
                if (!channel)
                    return badRequest(channel.error + ", without leading zeros");
                if (!it.value().isBool())
                    return badRequest("channel " + it.key().toStdString() + " needs true or false");
                changes.emplace_back(*channel.value, it.value().toBool());
            }
            // Only the channels named are awaited; the others may change meanwhile without holding
            // up the answer.
            for (const auto& [channel, on] : changes)
                expected->set(channel, on);
            failure = hub_.setChannels(Source::Http, id, changes, written);
        }
    } else if (route.endpoint == Endpoint::Pulse) {
        const auto channel = board::parseChannel(route.channel);
        if (!channel) {
            *answered = true;
            // 404 and not 400, because here the channel is part of the path.
            return (*shared)(error(404, "not_found", "there is no output " + route.channel + ": channels are 1-16, without leading zeros"));
        }
        const auto ms = body.value(QStringLiteral("ms"));
        // Also refuses an empty object or an extra key. 250 passes; 0 is too short and 1.5 is not
        // whole.
        if (body.size() != 1 || !ms.isDouble() || ms.toDouble() < 1 || ms.toDouble() > board::kLongestPulseMs
            || ms.toDouble() != static_cast<double>(static_cast<qint64>(ms.toDouble())))
            return badRequest("give {\"ms\": N} with N 1-3600000");
        // The answer waits for the output to come on, not for the pulse to end.
        expected->set(*channel.value, true);
        failure = hub_.pulse(Source::Http, id, *channel.value, static_cast<std::uint32_t>(ms.toDouble()), written);
    } else if (route.endpoint == Endpoint::Reset) {
        *expected = {0xFFFF, 0};
        failure = hub_.reset(Source::Http, id, written);
    } else if (route.endpoint == Endpoint::Timer && request.method == "POST") {
        const auto seconds = body.value(QStringLiteral("seconds"));
        if (body.size() != 1 || !seconds.isDouble() || seconds.toDouble() < 0 || seconds.toDouble() > 0xFFFF
            || seconds.toDouble() != static_cast<double>(static_cast<qint64>(seconds.toDouble())))
            return badRequest("give {\"seconds\": T} with T 0-65535");
        // `expected` is left as it was made: starting the countdown names no outputs to switch, so
        // there is no report to wait for.
        failure = hub_.startTimer(Source::Http, id, static_cast<std::uint16_t>(seconds.toInt()), written);
    } else if (route.endpoint == Endpoint::InputCount) {
        *answered = true;
        // This branch replies by itself and leaves `failure` empty, so the end of the function
        // adds nothing.
        const auto channel = board::parseChannel(route.channel);
        if (!channel)
            return (*shared)(error(404, "not_found", "there is no input " + route.channel + ": channels are 1-16, without leading zeros"));
        // Nothing goes to the board: the answer is at once.
        if (const auto refused = hub_.resetCount(Source::Http, id, *channel.value))
            return refuse(refused, *shared);
        return (*shared)(ok(boardJson(*hub_.find(id))));
    } else if (route.endpoint == Endpoint::Timer) {
        // Stopping the countdown switches every output off at the board.
        *expected = {0xFFFF, 0};
        failure = hub_.stopTimer(Source::Http, id, written);
    }
    // A refusal is the answer now; otherwise it comes once the reports are written.
    if (failure && !*answered) {
        *answered = true;
        // Not reached if `written` already ran inside the hub's call: its answer stands.
        refuse(failure, *shared);
    }
}

void HttpApi::answerOnceReported(const std::string& id, const Expected& expected,
                                 const std::function<void(HttpResponse)>& reply)
{
    // States come from the board's reports only, so the answer waits for the report that shows
    // the switch: otherwise a caller would read back the outputs as they were before. Whether it
    // came is part of the answer.
    const auto answer = [this, id, reply, confirms = expected.mask != 0](bool shown) {
        // Looked up again, since the board may have gone while the answer waited. The command was
        // written, so that is still a success, with an empty object.
        const auto* board = hub_.find(id);
        if (!board)
            return reply(ok("{}"));
        auto object = boardObject(*board);
        // Absent when nothing was awaited, false when the wait ended without the report, so a
        // caller can tell the two apart.
        if (confirms)
            object.add("reported", shown);
        reply(ok(object.str()));
    };
    if (expected.mask == 0)
        return answer(false);
    // Waits for the outputs in the mask only, with kReportPatience as the limit. Any outcome but
    // Shown::Yes becomes a `reported` of false, not an error: the command was written all the
    // same.
    hub_.whenShown(id, expected.mask, expected.outputs, kReportPatience,
                   [answer](BoardHub::Shown how) { answer(how == BoardHub::Shown::Yes); });
}

}  // namespace service
