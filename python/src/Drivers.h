#pragma once
// The camera drivers and the return codes, as the Python module offers them.

#include <pybind11/pybind11.h>

#include <memory>

#include "ccdlink/CameraDriver.h"

namespace ccdlink::python {

namespace py = pybind11;

/// None: no driver; "sim": a new simulated camera; any other text: the driver library of that
/// name or path; a CameraDriver: itself.
std::shared_ptr<CameraDriver> DriverFrom(py::handle driver);

void BindDrivers(py::module_& m);

}  // namespace ccdlink::python
