// Where the module finds boards: the real devices, or, while a simulate() block or a test's rig
// lasts, the virtual devices put in their place. Touched only with the interpreter lock held,
// which is what keeps it consistent across Python threads.
#pragma once

#include "core/hid_backend.h"

#include <memory>
#include <string>

namespace vantrel16py {

struct Source {
    std::shared_ptr<hid::Backend> backend;
    // The machine's name as board ids use it; empty: this machine's own (board::hostName()).
    std::string host;
};

// The source in force: the latest one put in place, else the real devices.
Source currentSource();
// Boards come from `source` alone until it is taken away again.
void putInPlace(Source source);
void takeAway(const hid::Backend* backend);

}  // namespace vantrel16py
