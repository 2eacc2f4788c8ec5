/*
 * Translates between Modbus and the boards, without state of its own. A received frame becomes a
 * request, which is then checked against the table its function uses. A board's record is laid out
 * as the tables that answers are built from, and a write becomes the commands to give the hub.
 * Parsing lets some unfit requests through so that they can be answered with an exception, so the
 * check has to pass before a request is acted on.
 */
#include "service/modbus/register_map.h"

#include "service/hub/board_hub.h"

#include <modbus.h>

namespace service::modbus {
namespace {

// A frame: transaction (2 bytes), protocol (2), length (2), unit, function, then the data.
constexpr std::size_t kProtocolAt = 2;
constexpr std::size_t kLengthAt = 4;
constexpr std::size_t kUnitAt = 6;
constexpr std::size_t kFunctionAt = 7;
constexpr std::size_t kDataAt = 8;
// A read request of 12 bytes therefore states a length of 6.
constexpr std::size_t kBytesBeforeLength = 6;  // what the length field does not count
constexpr std::uint16_t kCoilOn = 0xFF00;

// The high byte comes first: 0x01 0x2C is 300. The caller makes sure that both bytes are in the
// frame.
std::uint16_t word(std::span<const std::uint8_t> frame, std::size_t at)
{
    return static_cast<std::uint16_t>((frame[at] << 8) | frame[at + 1]);
}

struct Table {
    int function;
    // In coils, inputs or registers, whichever the function addresses.
    int size;
    int mostAtOnce;  // in one request
};
// The functions this server takes, each with the table it reads or writes.
constexpr Table kTables[] = {
    {MODBUS_FC_READ_COILS, kCoils, MODBUS_MAX_READ_BITS},
    {MODBUS_FC_READ_DISCRETE_INPUTS, kDiscreteInputs, MODBUS_MAX_READ_BITS},
    {MODBUS_FC_READ_HOLDING_REGISTERS, kHoldingRegisters, MODBUS_MAX_READ_REGISTERS},
    {MODBUS_FC_READ_INPUT_REGISTERS, kInputRegisters, MODBUS_MAX_READ_REGISTERS},
    {MODBUS_FC_WRITE_SINGLE_COIL, kCoils, 1},
    {MODBUS_FC_WRITE_SINGLE_REGISTER, kHoldingRegisters, 1},
    {MODBUS_FC_WRITE_MULTIPLE_COILS, kCoils, MODBUS_MAX_WRITE_BITS},
    {MODBUS_FC_WRITE_MULTIPLE_REGISTERS, kHoldingRegisters, MODBUS_MAX_WRITE_REGISTERS},
};

// Null for a function this server does not take.
const Table* tableFor(int function)
{
    for (const auto& table : kTables) {
        if (table.function == function)
            return &table;
    }
    return nullptr;
}

}  // namespace

// Gives nothing when the frame's sizes contradict each other, and the connection then ends without
// an answer. Requests that are well formed but not acceptable are returned, for check() to name
// the exception.
std::optional<Request> readRequest(std::span<const std::uint8_t> frame)
{
    // At least 8 bytes are needed to reach the function code. The size is tested first because the
    // words after it are read from the frame.
    if (frame.size() <= kFunctionAt || word(frame, kProtocolAt) != 0
        || word(frame, kLengthAt) != frame.size() - kBytesBeforeLength)
        return std::nullopt;
    Request request;
    request.unit = frame[kUnitAt];
    request.function = frame[kFunctionAt];
    const auto data = frame.subspan(kDataAt);
    const Table* table = tableFor(request.function);
    if (!table)
        return request;  // answered with its exception; what it carries does not matter
    // The functions in the table all carry at least two words: an address, then a quantity or a
    // value.
    if (data.size() < 4)
        return std::nullopt;
    request.address = word(data, 0);
    const bool single = request.function == MODBUS_FC_WRITE_SINGLE_COIL || request.function == MODBUS_FC_WRITE_SINGLE_REGISTER;
    if (single) {
        request.quantity = 1;
        // For a single write the second word is the value itself, so the quantity is implied.
        request.values.push_back(word(data, 2));
        return data.size() == 4 ? std::optional(request) : std::nullopt;
    }
    request.quantity = word(data, 2);
    if (!isWrite(request.function))
        return data.size() == 4 ? std::optional(request) : std::nullopt;
    // A multiple write: its byte count, then that many bytes.
    if (data.size() < 5 || data.size() != 5 + std::size_t(data[4]))
        return std::nullopt;
    const auto bytes = data.subspan(5);
    // Coils are packed eight to a byte, lowest bit first: k = 9 is bit 1 of the second byte. If
    // the bytes run out early, fewer values than the quantity are stored and check() refuses the
    // request.
    if (request.function == MODBUS_FC_WRITE_MULTIPLE_COILS) {
        for (int k = 0; k < request.quantity && std::size_t(k / 8) < bytes.size(); ++k)
            request.values.push_back((bytes[std::size_t(k / 8)] >> (k % 8)) & 1);
    } else if (bytes.size() == 2 * std::size_t(request.quantity)) {  // else check() refuses it, as libmodbus would
        for (std::size_t at = 0; at < bytes.size(); at += 2)
            request.values.push_back(word(bytes, at));
    }
    return request;
}

bool isWrite(int function)
{
    return function == MODBUS_FC_WRITE_SINGLE_COIL || function == MODBUS_FC_WRITE_SINGLE_REGISTER
           || function == MODBUS_FC_WRITE_MULTIPLE_COILS || function == MODBUS_FC_WRITE_MULTIPLE_REGISTERS;
}

// Returns 0 for a request that can be carried out, otherwise the exception to answer with.
int check(const Request& request)
{
    const Table* table = tableFor(request.function);
    if (!table)
        return kIllegalFunction;
    // In the order libmodbus checks them, which builds the answer afterwards.
    if (request.function == MODBUS_FC_WRITE_SINGLE_COIL) {
        if (request.address >= table->size)
            return kIllegalAddress;
        // A single coil takes just these two values. There is a value to look at because
        // readRequest() stores one for each single write.
        return request.values.at(0) == kCoilOn || request.values.at(0) == 0 ? 0 : kIllegalValue;
    }
    const int given = int(request.values.size());
    const bool multiple = request.function == MODBUS_FC_WRITE_MULTIPLE_COILS || request.function == MODBUS_FC_WRITE_MULTIPLE_REGISTERS;
    // Only multiple writes are held to their number of values, since a read carries none.
    if (request.quantity < 1 || request.quantity > table->mostAtOnce || (multiple && given != request.quantity))
        return kIllegalValue;
    // A range may end exactly at the table's end: address 2 with quantity 3 fits a table of 5, but
    // address 3 does not.
    if (request.address + request.quantity > table->size)
        return kIllegalAddress;
    return 0;
}

// What the board has not told keeps the value it has in fresh tables, so a null board or one
// without a state can still be answered.
Tables tablesOf(const BoardRecord* board)
{
    Tables tables;
    if (!board)
        return tables;
    if (board->state) {
        // The outputs as the board reports them, and the inputs as the hub publishes them.
        const auto& state = *board->state;
        // Channels count from 1 and Modbus addresses from 0, so channel 1 is coil 0.
        for (int k = 1; k <= board::kChannelCount; ++k) {
            tables.coils[std::size_t(k - 1)] = board::BoardState::on(state.outputs, k);
            tables.discreteInputs[std::size_t(k - 1)] = board::BoardState::on(state.inputs, k);
        }
        tables.inputRegisters[kOutputsMaskRegister] = state.outputs;
        tables.inputRegisters[kInputsMaskRegister] = state.inputs;
        tables.holdingRegisters[kMaskRegister] = state.outputs;
    }
    // Both are needed, so 0 covers a board that is away as well as one not heard from yet.
    tables.inputRegisters[kReportingRegister] = board->available && board->state ? 1 : 0;
    tables.inputRegisters[kTimerRunningRegister] = board->timerRunning ? 1 : 0;
    tables.inputRegisters[kTimerPeriodRegister] = board->timerPeriod;
    tables.holdingRegisters[kTimerRegister] = board->timerPeriod;
    // Kept across restarts and re-plugs, so they answer whether or not the board is here.
    constexpr auto perCounter = static_cast<std::size_t>(kRegistersPerCounter);
    // A counter is split into 16-bit registers, highest part first, the last one shifted by 0.
    // With two registers, 70000 would give 1 and then 4464.
    for (std::size_t k = 0; k < board->counts.size(); ++k) {
        const auto first = static_cast<std::size_t>(kFirstCounterRegister) + k * perCounter;
        for (std::size_t part = 0; part < perCounter; ++part)
            tables.inputRegisters[first + part] = static_cast<std::uint16_t>(board->counts[k] >> (16 * (perCounter - 1 - part)));
    }
    return tables;
}

std::vector<Action> actionsOf(const Request& request)
{
    std::vector<Action> actions;
    const bool coils = request.function == MODBUS_FC_WRITE_SINGLE_COIL || request.function == MODBUS_FC_WRITE_MULTIPLE_COILS;
    if (coils) {
        // All coils of a request go into one action, so the hub gets them as a single command.
        // Address 4 with two values switches channels 5 and 6. On is any value but 0, which covers
        // both 0xFF00 from a single write and 1 from a multiple one.
        Action action{Action::Kind::Switch, {}, 0};
        for (std::size_t k = 0; k < request.values.size(); ++k)
            action.switches.emplace_back(request.address + int(k) + 1, request.values[k] != 0);
        actions.push_back(std::move(action));
        return actions;
    }
    // Registers become one action each, in address order, so a write that spans the mask and the
    // timer gives two commands.
    for (std::size_t k = 0; k < request.values.size(); ++k) {
        const int address = request.address + int(k);
        const std::uint16_t value = request.values[k];
        if (address == kMaskRegister)
            actions.push_back({Action::Kind::Mask, {}, value});
        else if (address == kTimerRegister)
            actions.push_back({value == kStopTimer ? Action::Kind::StopTimer : Action::Kind::StartTimer, {}, value});
    }
    return actions;
}

}  // namespace service::modbus
