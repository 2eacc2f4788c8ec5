// The board in JSON, in the pieces that every program shows the same way: its state (element
// k-1 of each array and bit k-1 of each mask is channel k), where it is, its countdown, and an
// error.
#pragma once

#include "core/hid_backend.h"
#include "core/json_text.h"
#include "core/protocol.h"

#include <optional>
#include <string>
#include <string_view>

namespace board {

void addStateFields(json::Object& object, const BoardState& state);
// A state not reported yet is unknown, not off: every field null.
void addStateFields(json::Object& object, const std::optional<BoardState>& state);
// "path", "port" and "serial".
void addDeviceFields(json::Object& object, const hid::DeviceInfo& device);

// {"running": bool, "period": seconds}
std::string timerJson(bool running, std::uint16_t period);

// {"error": {"code": code, "message": message}}
std::string errorJson(std::string_view code, std::string_view message);

}  // namespace board
