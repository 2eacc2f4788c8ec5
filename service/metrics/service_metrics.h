// What GET /metrics answers: every board the hub has seen since the service started (its
// counters never go back, even across a re-plug), the broker connection and the process.
#pragma once

#include "service/hub/board_hub.h"

#include <string>

namespace service::metrics {

std::string serviceMetrics(const BoardHub& hub, bool mqttConnected);

}  // namespace service::metrics
