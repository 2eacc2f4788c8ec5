/*
 * Joins the Modbus server to the hub. A request is matched to a board by its unit id, checked, and
 * then either answered at once from the register tables or turned into hub commands. Reads and
 * refusals are answered before the handler returns, while a write is answered when the hub has
 * reported on its commands, which may be later.
 */
#include "service/modbus/modbus_api.h"

#include "service/hub/log.h"

#include <modbus.h>

#include <memory>
#include <utility>

namespace service::modbus {
namespace {

ModbusServer::Answer exception(int code)
{
    ModbusServer::Answer answer;
    answer.exception = code;
    return answer;
}

// Turns the hub's reason for refusing a command into a Modbus exception, so that a client can tell
// a value it must change from a busy board it may try again.
int exceptionFor(const board::Failure& failure)
{
    using Kind = board::Failure::Kind;
    switch (failure.kind) {
    case Kind::BadInput:
    case Kind::Interlocked: return kIllegalValue;
    case Kind::Busy: return kServerBusy;
    default: return kTargetFailedToRespond;  // absent, not reported yet
    }
}

}  // namespace

ModbusApi::ModbusApi(BoardHub& hub, const Config& config, ModbusServer::Limits limits, QObject* parent)
    : QObject(parent), hub_(hub), config_(config),
      server_([this](const Request& request, std::function<void(ModbusServer::Answer)> reply) { handle(request, std::move(reply)); },
              limits)
{
}

// Refuses to listen beyond loopback without a list of allowed clients, before any socket is
// opened. On success the log shows the port the server really bound, not the configured one.
board::Failure ModbusApi::start()
{
    const auto& settings = config_.modbus;
    if (settings.allow.empty() && !listensOnLoopback(settings.address))
        return board::unusable("listening on " + settings.address + " needs [modbus] allow");
    if (auto failure = server_.listen(settings.address, settings.port, settings.allow))
        return failure;
    int units = 0;
    for (const auto& board : config_.boards)
        units += board.modbusUnit != 0 ? 1 : 0;
    // An IPv6 address goes into brackets to keep its colons apart from the port's: ::1 with port
    // 1502 is logged as [::1]:1502.
    const bool v6 = settings.address.find(':') != std::string::npos;
    log::info("Modbus TCP on " + (v6 ? "[" + settings.address + "]" : settings.address) + ":" + std::to_string(server_.port())
              + ", " + std::to_string(units) + (units == 1 ? " unit" : " units"));
    return {};
}

void ModbusApi::stop()
{
    server_.stop();
}

// Several records can share a unit. An available board replaces whatever was found before, and an
// absent one is taken only when nothing was found yet, so away, present, away gives the second.
// `configured` comes from the configuration instead, so a board never seen gives null with
// `configured` true.
const BoardRecord* ModbusApi::boardOf(int unit, bool& configured) const
{
    configured = false;
    const BoardRecord* found = nullptr;
    for (const auto* board : hub_.boards()) {
        const auto* settings = hub_.settingsOf(board->id);
        if (!settings || settings->modbusUnit != unit)
            continue;
        if (!found || board->available)
            found = board;
    }
    for (const auto& settings : config_.boards)
        configured = configured || settings.modbusUnit == unit;
    return found;
}

void ModbusApi::handle(const Request& request, std::function<void(ModbusServer::Answer)> reply)
{
    bool configured = false;
    const BoardRecord* board = boardOf(request.unit, configured);
    if (!configured)
        return reply(exception(kTargetFailedToRespond));
    // Checked before the board's presence, so a malformed request gets its own exception even
    // while the board is away. The reads and writes below rely on the range checked here.
    if (const int code = check(request))
        return reply(exception(code));
    // The status registers answer whatever the board does: that is what they tell.
    if (request.function == MODBUS_FC_READ_INPUT_REGISTERS)
        return reply({0, tablesOf(board)});
    if (!board || !board->available || !board->state)
        return reply(exception(kTargetFailedToRespond));
    if (!isWrite(request.function))
        return reply({0, tablesOf(board)});
    write(*board, request, std::move(reply));
}

// The hub may report on a command during the call or after write() has returned, so the state is
// shared by the callbacks and lives as long as the last of them.
void ModbusApi::write(const BoardRecord& board, const Request& request, std::function<void(ModbusServer::Answer)> reply)
{
    // One answer for every hub command of the request, once the last is written.
    struct Progress {
        std::function<void(ModbusServer::Answer)> reply;
        int pending = 0;
        bool allWritten = true;
        // Set once no more commands will be added. Without it, a first command that reports at
        // once would bring `pending` from 1 to 0 and send the answer before the second was issued.
        bool sealed = false;
        int refused = 0;  // the exception of a command the hub refused

        void finishIfDone()
        {
            if (!sealed || pending > 0 || !reply)
                return;
            // Moved out before the call, so a later finishIfDone() finds no reply and the request
            // is answered once.
            auto call = std::move(reply);
            reply = {};
            if (refused)
                call(exception(refused));
            else
                call(allWritten ? ModbusServer::Answer{} : exception(kServerFailure));
        }
    };
    auto progress = std::make_shared<Progress>();
    progress->reply = std::move(reply);
    const std::string id = board.id;
    for (const auto& action : actionsOf(request)) {
        ++progress->pending;
        // Shared by the callback and the refusal below: whichever comes first takes the command
        // off `pending`, and the other leaves the count alone.
        auto counted = std::make_shared<bool>(false);  // a refused command may or may not report back
        const auto written = [progress, counted](bool allWritten) {
            if (std::exchange(*counted, true))
                return;
            --progress->pending;
            progress->allWritten = progress->allWritten && allWritten;
            progress->finishIfDone();
        };
        board::Failure failure;
        switch (action.kind) {
        case Action::Kind::Switch: failure = hub_.setChannels(Source::Modbus, id, action.switches, written); break;
        case Action::Kind::Mask: failure = hub_.setOutputs(Source::Modbus, id, action.value, written); break;
        case Action::Kind::StartTimer: failure = hub_.startTimer(Source::Modbus, id, action.value, written); break;
        case Action::Kind::StopTimer: failure = hub_.stopTimer(Source::Modbus, id, written); break;
        }
        if (failure) {
            // A refused command sent nothing, or not all of it; its `written` may still come.
            log::warning("Modbus: unit " + std::to_string(request.unit) + ": " + failure.message);
            progress->refused = exceptionFor(failure);
            if (!std::exchange(*counted, true))
                --progress->pending;
            // The actions after a refused one are not sent. Those before it stay in force and are
            // still waited for, but the answer is then the refusal.
            break;
        }
    }
    // If the commands have all reported by now, the answer goes out here; otherwise the last
    // callback sends it.
    progress->sealed = true;
    progress->finishIfDone();
}

}  // namespace service::modbus
