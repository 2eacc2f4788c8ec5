#include "service/hub/input_store.h"

#include "core/command_text.h"
#include "service/hub/atomic_file.h"

#include <charconv>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace service {

// One line per board: its id, its contacts as a mask, then the 16 counters in channel order.
InputStore::InputStore(std::string directory) : directory_(std::move(directory))
{
    if (directory_.empty())
        return;
    path_ = directory_ + "/inputs";
    std::ifstream in(path_);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream fields(line);
        std::string id;
        std::string mask;
        if (!(fields >> id >> mask))
            continue;
        const auto contacts = board::parseMask(mask);
        if (!contacts)
            continue;
        InputMemory memory{*contacts.value, {}};
        bool whole = true;
        for (auto& count : memory.counts) {
            std::string word;
            // All 20 digits of the largest count: more than the channel and mask parsers take.
            std::uint64_t value = 0;
            const bool read = static_cast<bool>(fields >> word) && !word.empty();
            const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
            whole = whole && read && error == std::errc() && end == word.data() + word.size();
            count = value;
        }
        if (whole)  // a line cut short is not a board's truth
            boards_[id] = memory;
    }
}

std::optional<InputMemory> InputStore::find(const std::string& id) const
{
    const auto it = boards_.find(id);
    if (it == boards_.end())
        return std::nullopt;
    return it->second;
}

void InputStore::set(const std::string& id, const InputMemory& memory)
{
    const auto [it, added] = boards_.try_emplace(id, memory);
    if (!added && it->second == memory)
        return;
    it->second = memory;
    unsaved_ = true;
}

board::Failure InputStore::save()
{
    if (directory_.empty())
        unsaved_ = false;  // nowhere to keep them: nothing waits
    if (!unsaved_)
        return {};
    std::string text = "# Inputs and their rising-edge counters, per board id; rewritten by vantrel16d.\n";
    for (const auto& [id, memory] : boards_) {
        char mask[16];
        std::snprintf(mask, sizeof mask, " 0x%04X", unsigned{memory.contacts});
        // Appended piece by piece: GCC 12 at -O3 mistakes " " + a string for overlapping copies.
        text += id;
        text += mask;
        for (const auto count : memory.counts) {
            text += ' ';
            text += std::to_string(count);
        }
        text += '\n';
    }
    if (auto failure = replaceFile(directory_, path_, text))
        return failure;
    unsaved_ = false;
    ++writes_;
    return {};
}

}  // namespace service
