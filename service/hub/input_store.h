// The inputs of every board as the service last saw them (debounced, before inversion), with
// their rising-edge counters, per board id, kept in the state directory: a restart goes on
// counting where it stopped, and an edge while the service was away counts once. The hub
// changes them in memory at every edge and has them written at most once a second and at stop,
// with the same replace-whole write as the outputs to restore.
#pragma once

#include "core/failure.h"
#include "service/hub/input_step.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace service {

struct InputMemory {
    std::uint16_t contacts = 0;  // debounced, before inversion
    InputCounts counts{};
    bool operator==(const InputMemory&) const = default;
};

class InputStore {
public:
    // `directory` empty: nothing is kept.
    explicit InputStore(std::string directory);

    std::optional<InputMemory> find(const std::string& id) const;
    // In memory until the next save().
    void set(const std::string& id, const InputMemory& memory);
    // Whether set() changed something that save() has not written yet.
    bool unsaved() const { return unsaved_; }
    // Writes the file when something changed since the last save; a failure when it could not.
    board::Failure save();

    // Files written since the start.
    std::uint64_t writes() const { return writes_; }

private:
    std::string directory_;
    std::string path_;
    std::map<std::string, InputMemory> boards_;
    bool unsaved_ = false;
    std::uint64_t writes_ = 0;
};

}  // namespace service
