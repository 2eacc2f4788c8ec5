// The Modbus request path behind libmodbus: what a client sends, framed by libmodbus as the
// server's connections receive it, through the frame checks and the register map, answered by
// libmodbus from the map's tables. Whenever the map accepts a request, libmodbus must answer it
// without an exception too: the two must agree on every table's bounds, or a write would be
// carried out and then reported as refused.
#include "service/hub/board_hub.h"
#include "service/modbus/register_map.h"

#include <modbus.h>

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>

namespace {

// Answers stay within what a socket buffer holds without a reader.
constexpr std::size_t kMostBytes = 1024;

const service::BoardRecord& aBoard()
{
    static const service::BoardRecord board = [] {
        service::BoardRecord record;
        record.available = true;
        record.state = board::BoardState{0x8012, 0x00FF};
        record.timerRunning = true;
        record.timerPeriod = 3661;
        return record;
    }();
    return board;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace service::modbus;
    if (size > kMostBytes)
        return 0;
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, ends) != 0)
        return 0;
    if (size > 0 && ::write(ends[0], data, size) != static_cast<ssize_t>(size))
        std::abort();
    ::shutdown(ends[0], SHUT_WR);
    modbus_t* context = modbus_new_tcp_pi(nullptr, "0");
    modbus_set_socket(context, ends[1]);
    modbus_mapping_t* mapping = modbus_mapping_new(kCoils, kDiscreteInputs, kHoldingRegisters, kInputRegisters);
    std::uint8_t frame[MODBUS_TCP_MAX_ADU_LENGTH];
    for (;;) {
        const int length = modbus_receive(context, frame);
        if (length <= 0)
            break;
        const auto request = readRequest({frame, static_cast<std::size_t>(length)});
        if (!request)
            break;
        if (const int code = check(*request)) {
            modbus_reply_exception(context, frame, static_cast<unsigned>(code));
        } else {
            for (const auto& action : actionsOf(*request)) {
                for (const auto& [channel, on] : action.switches) {
                    if (channel < 1 || channel > board::kChannelCount)
                        std::abort();
                }
            }
            const auto tables = tablesOf(request->unit % 2 ? &aBoard() : nullptr);
            std::copy(tables.coils.begin(), tables.coils.end(), mapping->tab_bits);
            std::copy(tables.discreteInputs.begin(), tables.discreteInputs.end(), mapping->tab_input_bits);
            std::copy(tables.inputRegisters.begin(), tables.inputRegisters.end(), mapping->tab_input_registers);
            std::copy(tables.holdingRegisters.begin(), tables.holdingRegisters.end(), mapping->tab_registers);
            modbus_reply(context, frame, length, mapping);
            std::uint8_t answer[MODBUS_TCP_MAX_ADU_LENGTH];
            const auto n = ::recv(ends[0], answer, sizeof answer, MSG_DONTWAIT);
            if (n <= 7 || (answer[7] & 0x80) != 0)
                std::abort();  // accepted here, refused by libmodbus
        }
        std::uint8_t drained[MODBUS_TCP_MAX_ADU_LENGTH];
        while (::recv(ends[0], drained, sizeof drained, MSG_DONTWAIT) > 0) {
        }
    }
    modbus_mapping_free(mapping);
    modbus_close(context);
    modbus_free(context);
    ::close(ends[0]);
    return 0;
}
