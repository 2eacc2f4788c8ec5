/*
 * Renders the whole metrics page as one string, family by family. For the board families it walks
 * the same board list again and again, because the samples of a family have to stand together
 * under its header. The list and the current time are taken once at the start, so the families
 * agree on the boards and the ages are measured against one moment.
 */
#include "service/metrics/service_metrics.h"

#include "service/metrics/exposition.h"
#include "service/metrics/process_stats.h"

namespace service::metrics {
namespace {

using Type = Exposition::Type;

// Each channel of a mask as 0/1 samples.
void channels(Exposition& out, const std::vector<const BoardRecord*>& boards, bool outputs)
{
    // Channels count from 1, both in the label and in the call that picks the bit out of the mask.
    for (const auto* board : boards) {
        // A board away or not heard from yet has no states to tell.
        if (!board->available || !board->state)
            continue;
        const std::uint16_t mask = outputs ? board->state->outputs : board->state->inputs;
        for (int k = 1; k <= board::kChannelCount; ++k)
            out.sample({{"board", board->id}, {"channel", std::to_string(k)}},
                       std::uint64_t(board::BoardState::on(mask, k) ? 1 : 0));
    }
}

}  // namespace

std::string serviceMetrics(const BoardHub& hub, bool mqttConnected)
{
    const auto boards = hub.boards();
    // The steady clock is not moved by changes of the wall clock, so a report's age cannot jump
    // when the system time is set.
    const auto now = std::chrono::steady_clock::now();
    Exposition out;

    out.family("vantrel16_board_available", Type::Gauge, "1 while the board is present, 0 after it went away.");
    // A plain int would suit both overloads of sample() equally and not compile, so the 0 or 1 is
    // cast to choose the integer one.
    for (const auto* board : boards)
        out.sample({{"board", board->id}}, std::uint64_t(board->available ? 1 : 0));
    out.family("vantrel16_output", Type::Gauge, "The output as the board last reported it (1 on).");
    channels(out, boards, true);
    out.family("vantrel16_input", Type::Gauge, "The input as the service publishes it (1 on).");
    channels(out, boards, false);
    out.family("vantrel16_input_rising_total", Type::Counter,
               "Rising edges of the input as the service publishes it, kept across restarts until reset.");
    for (const auto* board : boards) {
        // The counts are stored from index 0: channel 1 is counts[0].
        for (int k = 1; k <= board::kChannelCount; ++k)
            out.sample({{"board", board->id}, {"channel", std::to_string(k)}}, board->counts[std::size_t(k - 1)]);
    }
    out.family("vantrel16_report_age_seconds", Type::Gauge, "Seconds since the board's last status report.");
    // A board without a report yet gets no sample here, rather than an age that means nothing. The
    // age keeps its fraction: 1500 ms is written as 1.5.
    for (const auto* board : boards) {
        if (const auto last = hub.reportsOf(*board).last)
            out.sample({{"board", board->id}}, std::chrono::duration<double>(now - *last).count());
    }
    out.family("vantrel16_reports_total", Type::Counter, "Status reports received from the board.");
    for (const auto* board : boards)
        out.sample({{"board", board->id}}, hub.reportsOf(*board).count);
    out.family("vantrel16_commands_total", Type::Counter, "Commands for the board taken from each source.");
    for (const auto* board : boards) {
        // Sources that have sent nothing are written as well, with 0, so their series exist before
        // the first command.
        for (std::size_t s = 0; s < kSourceCount; ++s)
            out.sample({{"board", board->id}, {"source", sourceName(Source(s))}}, board->commands[s]);
    }
    out.family("vantrel16_write_failures_total", Type::Counter, "Command reports that were not written to the board.");
    for (const auto* board : boards)
        out.sample({{"board", board->id}}, board->writeFailures);
    out.family("vantrel16_safety_tripped", Type::Gauge,
               "1 while the controller's silence holds the board in its safe state (on_silence = safe).");
    for (const auto* board : boards)
        out.sample({{"board", board->id}}, std::uint64_t(hub.trip(board->id).tripped ? 1 : 0));
    out.family("vantrel16_mqtt_connected", Type::Gauge, "1 while the service is connected to the MQTT broker.");
    // Empty labels leave out the braces, so the line is just the name and the value.
    out.sample({}, std::uint64_t(mqttConnected ? 1 : 0));

    const auto process = processStats();
    out.family("process_cpu_seconds_total", Type::Counter, "Total user and system CPU time spent in seconds.");
    out.sample({}, process.cpuSeconds);
    out.family("process_resident_memory_bytes", Type::Gauge, "Resident memory size in bytes.");
    out.sample({}, process.residentBytes);
    out.family("process_start_time_seconds", Type::Gauge, "Start time of the process since unix epoch in seconds.");
    out.sample({}, process.startTimeSeconds);
    return out.text();
}

}  // namespace service::metrics
