// The module's exceptions: one class per exit status of the command-line tool, and raising
// them from what the core reports.
#pragma once

#include "core/failure.h"

#include <pybind11/pybind11.h>

#include <string>

namespace vantrel16py {

namespace py = pybind11;

struct Exceptions {
    py::handle error;
    py::handle notFound;
    py::handle ambiguous;
    py::handle accessDenied;
    py::handle boardError;
    py::handle timeout;
};
// Made once when the module is imported, alive as long as the process: the module holds them too.
extern Exceptions exceptions;

py::handle defineException(py::module_& m, const char* name, const char* doc, const py::tuple& bases);
[[noreturn]] void raise(py::handle type, const std::string& message);
py::handle exceptionFor(board::Failure::Kind kind);
[[noreturn]] void raise(const board::Failure& failure);
// As Python's files say it.
[[noreturn]] void raiseClosed();

}  // namespace vantrel16py
