#include "service/hub/log.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

namespace service::log {
namespace {

void write(int priority, const char* word, std::string_view message)
{
    static const bool toJournal = std::getenv("JOURNAL_STREAM") != nullptr;
    static std::mutex mutex;
    std::string line;
    if (toJournal) {
        line = "<";
        line += std::to_string(priority);
        line += '>';
    } else {
        line = "vantrel16d: ";
        line += word;
    }
    line.append(message);
    // A message must stay one line: a board's name or a payload could hold a line break.
    for (char& c : line) {
        if (c == '\n' || c == '\r')
            c = ' ';
    }
    line += '\n';
    std::lock_guard lock(mutex);
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

}  // namespace

void info(std::string_view message)
{
    write(6, "", message);
}

void warning(std::string_view message)
{
    write(4, "warning: ", message);
}

void error(std::string_view message)
{
    write(3, "error: ", message);
}

}  // namespace service::log
