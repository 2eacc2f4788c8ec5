// Every board that has a unit id on Modbus TCP: reads answered from what the hub knows, writes
// sent through the hub like every other source's commands and answered once their reports are
// written.
#pragma once

#include "service/hub/board_hub.h"
#include "service/hub/config.h"
#include "service/modbus/modbus_server.h"

namespace service::modbus {

class ModbusApi : public QObject {
    Q_OBJECT
public:
    ModbusApi(BoardHub& hub, const Config& config, ModbusServer::Limits limits = {}, QObject* parent = nullptr);

    board::Failure start();
    void stop();
    int port() const { return server_.port(); }
    int connections() const { return server_.connections(); }

private:
    void handle(const Request& request, std::function<void(ModbusServer::Answer)> reply);
    // The board configured with `unit`, if it has been seen; `configured` false when no board has it.
    const BoardRecord* boardOf(int unit, bool& configured) const;
    void write(const BoardRecord& board, const Request& request, std::function<void(ModbusServer::Answer)> reply);

    BoardHub& hub_;
    const Config& config_;
    ModbusServer server_;
};

}  // namespace service::modbus
