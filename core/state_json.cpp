/*
 * Writes each 16-bit mask twice: as sixteen booleans and as a plain number.
 */
#include "core/state_json.h"

namespace board {
namespace {

std::vector<bool> channels(std::uint16_t mask)
{
    std::vector<bool> on;
    // Mask 5 gives true at elements 0 and 2 and false at the other fourteen.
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

}  // namespace board
