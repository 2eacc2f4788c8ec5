/*
 * Keeps a time per board id and output in a map, with a text file as its copy on disk. The
 * constructor loads the file, find() reads the map alone, and set() changes the map and then
 * rewrites the whole file. Times are wall-clock ones, because a steady clock's value means nothing
 * to a later run.
 */
#include "service/hub/on_since_store.h"

#include "core/command_text.h"
#include "service/hub/atomic_file.h"

#include <fstream>
#include <limits>
#include <sstream>

namespace service {

OnSinceStore::OnSinceStore(std::string directory) : directory_(std::move(directory))
{
    if (directory_.empty())
        return;
    path_ = directory_ + "/on-since";
    std::ifstream in(path_);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string id;
        std::string channel;
        std::string ms;
        // The extraction comes first in the test: once it has succeeded, id has at least one
        // character to look at.
        if (!(fields >> id >> channel >> ms) || id[0] == '#')
            continue;
        const auto k = board::parseChannel(channel);
        const auto when = board::parseDecimal(ms, std::numeric_limits<std::int64_t>::max());
        // A line that does not parse is dropped alone. Of two lines for the same output, the later
        // one wins.
        if (k && when)
            since_[{id, *k.value}] = std::chrono::system_clock::time_point(std::chrono::milliseconds(*when));
    }
}

std::optional<std::chrono::system_clock::time_point> OnSinceStore::find(const std::string& id, int channel) const
{
    const auto it = since_.find({id, channel});
    if (it == since_.end())
        return std::nullopt;
    return it->second;
}

board::Failure OnSinceStore::set(const std::string& id, int channel, std::optional<std::chrono::system_clock::time_point> since)
{
    const auto key = std::pair{id, channel};
    const auto it = since_.find(key);
    if (!since && it == since_.end())
        return {};
    // The same time again costs no write.
    if (since && it != since_.end() && it->second == *since)
        return {};
    if (since)
        since_[key] = *since;
    else
        since_.erase(it);
    return save();
}

board::Failure OnSinceStore::save() const
{
    if (directory_.empty())
        return {};
    std::string text = "# Outputs with a longest on-time: board id, output, first seen on (ms since 1970); rewritten by the service.\n";
    for (const auto& [key, when] : since_) {
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count();
        // A time before 1970 is written as 0, so the file never holds a minus sign.
        text += key.first + " " + std::to_string(key.second) + " " + std::to_string(ms < 0 ? 0 : ms) + "\n";
    }
    return replaceFile(directory_, path_, text);
}

}  // namespace service
