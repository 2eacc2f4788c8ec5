// The service's log: one line per event on standard error. Under systemd (JOURNAL_STREAM set)
// each line starts with its syslog priority (<3>, <4>, <6>) so that the journal files it right.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace service::log {

void info(std::string_view message);
void warning(std::string_view message);
void error(std::string_view message);

// How a log line shows what someone sent (a topic, an id, a payload): in single quotes, at most
// kMostQuoted bytes of it, control characters and bytes that are not UTF-8 as \xNN, and its
// length when it was cut. Sent text cannot then fill the disk through the log, nor steer the
// terminal that shows the log.
inline constexpr std::size_t kMostQuoted = 200;
std::string quote(std::string_view sent);

}  // namespace service::log
