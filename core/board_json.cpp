/*
 * Builds the shared JSON pieces by appending fields to an object the caller owns, or by returning
 * a finished object as text. Nested values are turned into JSON text first and then added raw.
 */
#include "core/board_json.h"

namespace board {
namespace {

std::vector<bool> channels(std::uint16_t mask)
{
    std::vector<bool> on;
    // Channels count from 1 and elements from 0: mask 0x0005 sets elements 0 and 2, which are
    // channels 1 and 3.
    for (int k = 1; k <= kChannelCount; ++k)
        on.push_back(BoardState::on(mask, k));
    return on;
}

}  // namespace

void addStateFields(json::Object& object, const BoardState& state)
{
    object.addRaw("outputs", json::boolArray(channels(state.outputs)))
        .addRaw("inputs", json::boolArray(channels(state.inputs)))
        .add("outputs_mask", int{state.outputs})
        .add("inputs_mask", int{state.inputs});
}

void addStateFields(json::Object& object, const std::optional<BoardState>& state)
{
    // Both branches write the same four keys, so a reader finds them whether or not the state is
    // known.
    if (state)
        addStateFields(object, *state);
    else
        object.addNull("outputs").addNull("inputs").addNull("outputs_mask").addNull("inputs_mask");
}

void addDeviceFields(json::Object& object, const hid::DeviceInfo& device)
{
    object.add("path", device.path).add("port", device.port).add("serial", device.serialNumber);
}

std::string timerJson(bool running, std::uint16_t period)
{
    return json::Object().add("running", running).add("period", int{period}).str();
}

std::string errorJson(std::string_view code, std::string_view message)
{
    // The inner object goes in raw; added as a string it would become quoted text instead of a
    // nested object.
    return json::Object().addRaw("error", json::Object().add("code", code).add("message", message).str()).str();
}

}  // namespace board
