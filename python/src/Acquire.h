#pragma once
// The command line's acquisition recipe and file writers, bound for the package's Camera.

#include <pybind11/pybind11.h>

namespace ccdlink::python {

void BindAcquisition(pybind11::module_& m);

}  // namespace ccdlink::python
