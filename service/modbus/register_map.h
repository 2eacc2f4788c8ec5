// One board as a Modbus unit: which functions and addresses exist, what a read answers and what
// a write asks of the board. libmodbus receives each frame and builds each answer; this is what
// lies between, as plain data (no I/O), so that the request path can be fuzzed.
#pragma once

#include "core/protocol.h"
#include "core/switching.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace service {
struct BoardRecord;
}

namespace service::modbus {

// The tables' sizes.
inline constexpr int kCoils = board::kChannelCount;
inline constexpr int kDiscreteInputs = board::kChannelCount;
inline constexpr int kInputRegisters = 80;
inline constexpr int kHoldingRegisters = 2;

// Input registers.
inline constexpr int kOutputsMaskRegister = 0;
inline constexpr int kInputsMaskRegister = 1;
inline constexpr int kReportingRegister = 2;
inline constexpr int kTimerRunningRegister = 3;
inline constexpr int kTimerPeriodRegister = 4;
inline constexpr int kFirstCounterRegister = 16;
inline constexpr int kRegistersPerCounter = 4;  // 64 bits, most significant word first

// Holding registers.
inline constexpr int kMaskRegister = 0;
inline constexpr int kTimerRegister = 1;
inline constexpr std::uint16_t kStopTimer = 0xFFFF;

// Exception codes of the Modbus application protocol that this server answers.
inline constexpr int kIllegalFunction = 1;
inline constexpr int kIllegalAddress = 2;
inline constexpr int kIllegalValue = 3;
inline constexpr int kServerFailure = 4;
inline constexpr int kServerBusy = 6;
inline constexpr int kTargetFailedToRespond = 11;

struct Request {
    int unit = 0;
    int function = 0;
    int address = 0;
    int quantity = 0;
    std::vector<std::uint16_t> values;  // what a write sends: coils as 0/1 (0xFF00 as 1), registers as they are
};

// The request in a frame that libmodbus received. Nothing when the frame is malformed: its
// header is not Modbus TCP's, or its length field disagrees with what libmodbus read (a
// function whose frame libmodbus cannot delimit), so the stream cannot be trusted any more.
std::optional<Request> readRequest(std::span<const std::uint8_t> frame);

// 0 when the request fits the map, else the exception that answers it.
int check(const Request& request);

bool isWrite(int function);

// The four tables as a read answers them.
struct Tables {
    std::array<std::uint8_t, kCoils> coils{};
    std::array<std::uint8_t, kDiscreteInputs> discreteInputs{};
    std::array<std::uint16_t, kInputRegisters> inputRegisters{};
    std::array<std::uint16_t, kHoldingRegisters> holdingRegisters{};
};

// `board` null: a unit whose board has not been seen since the service started.
Tables tablesOf(const BoardRecord* board);

// What a checked write asks of the board, in the order the request gives it.
struct Action {
    enum class Kind { Switch, Mask, StartTimer, StopTimer } kind;
    std::vector<board::Switch> switches;  // Switch: channels in channel order
    std::uint16_t value = 0;              // Mask: the outputs; StartTimer: seconds
};
std::vector<Action> actionsOf(const Request& request);

}  // namespace service::modbus
