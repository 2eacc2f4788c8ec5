// What the board does with the commands it receives, as far as the host can see: 16 outputs,
// 16 inputs (wired back to the outputs unless told otherwise, as a loop-back plug does) and a
// countdown. Plain C++; the simulated backend and the uhid tool both run it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace sim {

// The board's report descriptor: input report 1 with 64 data bytes, output reports 2-7 with 64
// data bytes each.
std::span<const std::uint8_t> boardReportDescriptor();

inline constexpr std::uint8_t kStatusReportId = 1;
inline constexpr std::size_t kStatusReportLength = 65;  // report ID and 64 data bytes
// The board reports its state on every change and at least this often.
inline constexpr int kStatusIntervalMs = 100;

class BoardModel {
public:
    // Applies one output report (report ID, that is the command code, first). Returns whether
    // anything the status report shows has changed. Unknown codes and short reports are ignored.
    bool apply(std::span<const std::uint8_t> report);

    // Report ID, inputs 9-16, inputs 1-8, outputs 9-16, outputs 1-8, then zeros.
    std::vector<std::uint8_t> statusReport() const;

    std::uint16_t outputs() const { return outputs_; }
    std::uint16_t inputs() const { return loopback_ ? outputs_ : inputs_; }
    // Wires the inputs to the outputs (the default) or to what setInputs says.
    void setLoopback(bool on) { loopback_ = on; }
    void setInputs(std::uint16_t inputs) { inputs_ = inputs; }

    std::uint16_t timerPreset() const { return timerPreset_; }
    bool timerRunning() const { return timerRunning_; }
    int periodsElapsed() const { return periodsElapsed_; }

private:
    std::uint16_t outputs_ = 0;  // bit k-1 is output k
    std::uint16_t inputs_ = 0;
    bool loopback_ = true;
    std::uint16_t timerPreset_ = 0;
    bool timerRunning_ = false;
    int periodsElapsed_ = 0;
};

}  // namespace sim
