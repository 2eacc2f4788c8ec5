// The outputs last commanded through the service, per board id, kept in the state directory so
// that "on_start = restore" survives restarts of the service and re-plugs of the board. Written
// whole to a new file that then replaces the old one, so a crash leaves the old or the new.
#pragma once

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
    // Returns false (and says why in lastError) when the file could not be written.
    bool setOutputs(const std::string& id, std::uint16_t outputs);
    const std::string& lastError() const { return lastError_; }
    const std::string& path() const { return path_; }

private:
    bool save();

    std::string directory_;
    std::string path_;
    std::map<std::string, std::uint16_t> outputs_;
    std::string lastError_;
};

}  // namespace service
