// The retained topics this service has left on the broker, each with the board it speaks for,
// kept in the state directory across restarts: what the configuration no longer uses (an alias
// changed, discovery switched off) can then be taken away again instead of staying behind as a
// ghost device or a stale state. Written whole to a new file that then replaces the old one.
#pragma once

#include "core/failure.h"

#include <map>
#include <string>

namespace service {

class RetainedTopics {
public:
    // Whose topic it is: the board's own id (never its alias), serial and USB port, as the
    // configuration's [board] sections are matched. An empty id: the bridge's own.
    struct Owner {
        std::string id;
        std::string serial;
        std::string port;
        bool operator==(const Owner&) const = default;
    };

    // `directory` empty: nothing is kept.
    explicit RetainedTopics(std::string directory);

    const std::map<std::string, Owner>& all() const { return topics_; }
    void note(const std::string& topic, const Owner& owner);
    void forget(const std::string& topic);
    // Whether something changed since the last save.
    bool unsaved() const { return unsaved_; }
    // A failure when the file could not be written (it is written again by the next save).
    board::Failure save();
    const std::string& path() const { return path_; }

private:
    std::string path_;
    std::map<std::string, Owner> topics_;
    bool unsaved_ = false;
};

}  // namespace service
