/*
 * Turns a board's raw input reports into a debounced state, edges and counts. Each report is
 * inverted first, then compared channel by channel with the state held, and a channel changes only
 * after enough differing reports in a row. The state is held in its inverted form; contacts()
 * undoes that for keeping.
 */
#include "service/hub/input_step.h"

#include <algorithm>

namespace service {

InputStep::InputStep(InputSettings settings, std::optional<std::uint16_t> lastContacts, InputCounts counts)
    : settings_(settings), counts_(counts)
{
    // A debounce of 0 or less acts as 1: a change then counts at its first report.
    settings_.debounce = std::max(settings_.debounce, 1);
    if (lastContacts)
        debounced_ = static_cast<std::uint16_t>(*lastContacts ^ settings_.invert);
}

std::optional<std::uint16_t> InputStep::contacts() const
{
    if (!debounced_)
        return std::nullopt;
    // The same XOR a second time gives the contacts back.
    return static_cast<std::uint16_t>(*debounced_ ^ settings_.invert);
}

std::vector<InputEdge> InputStep::onReport(std::uint16_t rawInputs)
{
    const auto seen = static_cast<std::uint16_t>(rawInputs ^ settings_.invert);
    std::vector<InputEdge> edges;
    if (!debounced_) {
        debounced_ = seen;  // nothing to compare with: a state, not an edge
        return edges;
    }
    for (int k = 1; k <= board::kChannelCount; ++k) {
        const auto index = static_cast<std::size_t>(k - 1);
        const bool now = board::BoardState::on(seen, k);
        if (now == board::BoardState::on(*debounced_, k)) {
            runs_[index] = 0;  // a bounce that did not last
            continue;
        }
        // With a debounce of 3, two differing reports bring the run to 1 and 2; the third
        // completes the edge.
        if (++runs_[index] < settings_.debounce)
            continue;
        runs_[index] = 0;
        const auto bit = static_cast<std::uint16_t>(1u << (k - 1));
        debounced_ = static_cast<std::uint16_t>(now ? *debounced_ | bit : *debounced_ & ~bit);
        if (now)
            ++counts_[index];
        edges.push_back({k, now});
    }
    return edges;
}

bool InputStep::settling() const
{
    return std::any_of(runs_.begin(), runs_.end(), [](int run) { return run != 0; });
}

void InputStep::resetCount(int channel)
{
    if (channel >= 1 && channel <= board::kChannelCount)
        counts_[static_cast<std::size_t>(channel - 1)] = 0;
}

}  // namespace service
