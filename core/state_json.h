// A board's state in JSON, as every program shows it: element k-1 of each array and bit k-1 of
// each mask is channel k.
#pragma once

#include "core/json_text.h"
#include "core/protocol.h"

namespace board {

void addStateFields(json::Object& object, const BoardState& state);

}  // namespace board
