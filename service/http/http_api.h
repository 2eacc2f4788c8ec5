// The HTTP API and the web panel's files: routes, JSON in and out, and the guards a service on a
// network needs (loopback only unless a token is set, the token compared in constant time,
// Host and Origin checked, nothing changed by a GET).
#pragma once

#include "core/json_text.h"
#include "service/http/host_names.h"
#include "service/http/http_routes.h"
#include "service/http/http_server.h"
#include "service/hub/board_hub.h"
#include "service/hub/config.h"


namespace service {

class HttpApi : public QObject {
    Q_OBJECT
public:
    // `token` empty: no token (then the server listens on loopback only).
    HttpApi(BoardHub& hub, const HttpSettings& settings, std::string token, HttpServer::Limits limits = {},
            QObject* parent = nullptr);

    board::Failure start();
    void stop();
    int port() const { return server_.port(); }
    int streamClients() const { return server_.streamClients(); }

    // GET /metrics answers with what `exposition` gives, under the API's rules.
    void serveMetrics(std::function<std::string()> exposition) { metrics_ = std::move(exposition); }

    // Why a listen address cannot be used with or without a token; none when it can.
    static board::Failure refusal(const HttpSettings& settings, bool haveToken);
    // The web panel's address as other machines reach it; empty when it listens on loopback only.
    static std::string panelUrl(const HttpSettings& settings, int port);

private:
    void handle(const HttpRequest& request, std::function<void(HttpResponse)> reply);
    bool authorized(const std::string& authorization) const;
    void servePanel(const std::string& file, const std::function<void(HttpResponse)>& reply);
    std::string boardJson(const BoardRecord& board) const;
    json::Object boardObject(const BoardRecord& board) const;
    std::string boardsJson() const;
    static void refuse(const board::Failure& failure, const std::function<void(HttpResponse)>& reply);
    // The outputs a command switches: those of `mask`, as in `outputs`.
    struct Expected {
        std::uint16_t mask = 0;
        std::uint16_t outputs = 0;
        void set(int channel, bool on)
        {
            const auto bit = static_cast<std::uint16_t>(1u << (channel - 1));
            mask |= bit;
            outputs = static_cast<std::uint16_t>(on ? outputs | bit : outputs & ~bit);
        }
    };
    // Answers with the board once it reports what `expected` says, or after a short while; when
    // the command switches anything, `reported` says which of the two it was.
    void answerOnceReported(const std::string& id, const Expected& expected,
                            const std::function<void(HttpResponse)>& reply);
    void routeBoard(const HttpRequest& request, const Route& route, std::function<void(HttpResponse)> reply);

    BoardHub& hub_;
    HttpSettings settings_;
    std::string token_;
    HostNames hostNames_;
    std::function<std::string()> metrics_;
    HttpServer server_;
};

}  // namespace service
