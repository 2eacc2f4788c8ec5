// The outputs last commanded through the service, per board id, kept in the state directory so
// that "on_start = restore" survives restarts of the service and re-plugs of the board. Written
// whole to a new file that then replaces the old one, so a crash leaves the old or the new.
#pragma once

#include "core/failure.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace service {

class RestoreStore {
public:
    // `directory` empty: nothing is kept.
    explicit RestoreStore(std::string directory);

    std::optional<std::uint16_t> outputs(const std::string& id) const;
    // A failure when the file could not be written: then nothing changed, in memory either.
    board::Failure setOutputs(const std::string& id, std::uint16_t outputs);
    const std::string& path() const { return path_; }

private:
    board::Failure save(const std::map<std::string, std::uint16_t>& all) const;

    std::string directory_;
    std::string path_;
    std::map<std::string, std::uint16_t> outputs_;
};

}  // namespace service
