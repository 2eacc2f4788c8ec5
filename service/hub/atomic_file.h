// Replacing a file in the state directory so that a crash or a power cut leaves either the old
// text or the new, never a mix: written whole to a new file, flushed, renamed over the old one,
// and the directory flushed so that the rename lasts.
#pragma once

#include "core/failure.h"

#include <string>

namespace service {

// `path` lies in `directory`. A failure names the file and the system's reason.
board::Failure replaceFile(const std::string& directory, const std::string& path, const std::string& text);

}  // namespace service
