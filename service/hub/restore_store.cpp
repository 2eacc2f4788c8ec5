/*
 * Keeps an output mask per board id in a map and in a text file. The constructor loads the file;
 * setOutputs() writes a changed copy of the map and takes it over only once the write has
 * succeeded.
 */
#include "service/hub/restore_store.h"

#include "core/command_text.h"
#include "service/hub/atomic_file.h"

#include <cstdio>
#include <fstream>
#include <sstream>

namespace service {

RestoreStore::RestoreStore(std::string directory) : directory_(std::move(directory))
{
    if (directory_.empty())
        return;
    path_ = directory_ + "/outputs";
    std::ifstream in(path_);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string id;
        std::string mask;
        if (!(fields >> id >> mask))
            continue;
        // A mask that does not parse leaves the board without an entry, so outputs() gives none
        // for it rather than all off.
        if (const auto value = board::parseMask(mask))
            outputs_[id] = *value.value;
    }
}

std::optional<std::uint16_t> RestoreStore::outputs(const std::string& id) const
{
    const auto it = outputs_.find(id);
    if (it == outputs_.end())
        return std::nullopt;
    return it->second;
}

board::Failure RestoreStore::setOutputs(const std::string& id, std::uint16_t outputs)
{
    const auto it = outputs_.find(id);
    if (it != outputs_.end() && it->second == outputs)
        return {};
    // Memory follows the file, so that a save that failed is made again by the next call.
    auto wanted = outputs_;
    // An id not seen before gets its entry here.
    wanted[id] = outputs;
    if (auto failure = save(wanted))
        return failure;
    outputs_ = std::move(wanted);
    return {};
}

board::Failure RestoreStore::save(const std::map<std::string, std::uint16_t>& all) const
{
    // Counts as success, so without a directory setOutputs() still updates the map and outputs()
    // answers for as long as this object lives.
    if (directory_.empty())
        return {};
    std::string text = "# Outputs last commanded through vantrel16d, per board id; rewritten by the service.\n";
    for (const auto& [id, mask] : all) {
        char line[32];
        std::snprintf(line, sizeof line, " 0x%04X\n", unsigned{mask});
        text += id + line;
    }
    return replaceFile(directory_, path_, text);
}

}  // namespace service
