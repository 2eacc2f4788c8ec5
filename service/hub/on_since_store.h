// When each output with a longest on-time was first seen on, per board id, kept in the state
// directory so that restarting the service does not give an output a fresh full period. Written
// whole to a new file that then replaces the old one, so a crash leaves the old or the new.
#pragma once

#include "core/failure.h"

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <utility>

namespace service {

class OnSinceStore {
public:
    // `directory` empty: nothing is kept.
    explicit OnSinceStore(std::string directory);

    std::optional<std::chrono::system_clock::time_point> find(const std::string& id, int channel) const;
    // Nothing: the output is off. A failure when the file could not be written (memory follows anyway:
    // the next change writes the whole file again).
    board::Failure set(const std::string& id, int channel, std::optional<std::chrono::system_clock::time_point> since);

private:
    board::Failure save() const;

    std::string directory_;
    std::string path_;
    std::map<std::pair<std::string, int>, std::chrono::system_clock::time_point> since_;
};

}  // namespace service
