// The service's log: one line per event on standard error. Under systemd (JOURNAL_STREAM set)
// each line starts with its syslog priority (<3>, <4>, <6>) so that the journal files it right.
#pragma once

#include <string_view>

namespace service::log {

void info(std::string_view message);
void warning(std::string_view message);
void error(std::string_view message);

}  // namespace service::log
