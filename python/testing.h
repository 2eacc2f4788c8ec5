// The module's private test rig, vantrel16._core._testing (see testing.cpp).
#pragma once

#include <pybind11/pybind11.h>

namespace vantrel16py {

void defineTesting(pybind11::module_& parent);

}  // namespace vantrel16py
