#include <pybind11/pybind11.h>
PYBIND11_MODULE(_ccdlink_bench, m) { m.doc() = "stub"; }
