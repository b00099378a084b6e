// The camera drivers a serving link can run (the simulated camera, the driver library), and the
// table of return codes.

#include "Drivers.h"
#include "Link.h"

#include <pybind11/stl.h>

#include <chrono>
#include <cmath>
#include <tuple>
#include <vector>

#include "ccdlink/Platform.h"
#include "ccdlink/ReturnCodes.h"
#include "ccdlink/SimulatedCamera.h"

namespace ccdlink::python {
namespace {

using sim::SimulatedCamera;

// Refuses bad values before a camera exists, so each arrives in Python as a ValueError naming the
// keyword. seed and ambient are passed on without a range check.
std::shared_ptr<SimulatedCamera> MakeSimulatedCamera(int32_t width, int32_t height, uint64_t seed, double coolingRate,
                                                     double stabilisationTime, int32_t ambient, double timeScale) {
  if (width < 1 || height < 1) throw py::value_error("width and height must be at least 1");
  // NaN compares false with everything, so timeScale < 0 alone would let it through; isfinite
  // refuses it and the infinities first. The two checks below follow the same pattern.
  if (!std::isfinite(timeScale) || timeScale < 0) throw py::value_error("time_scale must be 0 or more");
  if (!std::isfinite(coolingRate) || coolingRate <= 0) throw py::value_error("cooling_rate must be above 0");
  if (!std::isfinite(stabilisationTime) || stabilisationTime < 0) {
    throw py::value_error("stabilisation_time must be 0 or more");
  }
  SimulatedCamera::Options o;
  o.width = width;
  o.height = height;
  o.seed = seed;
  o.coolingRate = coolingRate;
  o.stabilisationTime = stabilisationTime;
  o.ambient = ambient;
  // At exactly 1.0 whatever clock Options comes with is left in place; any other scale replaces
  // it.
  if (timeScale != 1.0) {
    // The camera's clock runs timeScale simulated seconds per real second (0: it stands still).
    o.seconds = [start = std::chrono::steady_clock::now(), timeScale] {
      // start is captured when the function is made, so simulated time begins near 0: with a scale
      // of 60, half a real second later this returns 30. The steady clock keeps it from jumping
      // when the system time is changed.
      return timeScale * std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
  }
  return std::make_shared<SimulatedCamera>(o);
}

py::dict AreaDict(const SimulatedCamera::Area& a) {
  py::dict d;
  d["hbin"] = a.hbin;
  d["vbin"] = a.vbin;
  d["hstart"] = a.hstart;
  d["hend"] = a.hend;
  d["vstart"] = a.vstart;
  d["vend"] = a.vend;
  return d;
}

// Copies the settings into a new dict on each call, so changing the dict in Python does not reach
// the camera. The keys are what Python callers look up, so renaming one breaks them.
py::dict SettingsDict(const SimulatedCamera::Settings& s) {
  py::dict d;
  d["initialized"] = s.initialized;
  d["directory"] = s.directory;
  d["exposure"] = s.exposure;
  d["accumulationCycle"] = s.accumulationCycle;
  d["kineticCycle"] = s.kineticCycle;
  d["numberAccumulations"] = s.numberAccumulations;
  d["numberKinetics"] = s.numberKinetics;
  d["acquisitionMode"] = s.acquisitionMode;
  d["readMode"] = s.readMode;
  d["triggerMode"] = s.triggerMode;
  d["shutterType"] = s.shutterType;
  d["shutterMode"] = s.shutterMode;
  d["shutterClosing"] = s.shutterClosing;
  d["shutterOpening"] = s.shutterOpening;
  d["horizontalSpeed"] = s.horizontalSpeed;
  d["verticalSpeed"] = s.verticalSpeed;
  d["setTemperature"] = s.setTemperature;
  d["coolerOn"] = s.coolerOn;
  d["image"] = AreaDict(s.image);
  py::list areas;
  // Keeps the order of the areas; without any, Python sees an empty list rather than a missing
  // key.
  for (const auto& a : s.complexAreas) areas.append(AreaDict(a));
  d["complexAreas"] = areas;
  d["singleTrackCentre"] = s.singleTrackCentre;
  d["singleTrackHeight"] = s.singleTrackHeight;
  d["multiTrackNumber"] = s.multiTrackNumber;
  d["multiTrackHeight"] = s.multiTrackHeight;
  d["multiTrackOffset"] = s.multiTrackOffset;
  d["multiTrackBottom"] = s.multiTrackBottom;
  d["multiTrackGap"] = s.multiTrackGap;
  d["randomTracks"] = s.randomTracks;
  // Copied into a vector of int32_t, which pybind11/stl.h turns into a Python list of ints.
  d["auxOutputs"] = std::vector<int32_t>(s.auxOutputs.begin(), s.auxOutputs.end());
  d["lastI2CAddress"] = s.lastI2CAddress;
  // The explicit length keeps zero bytes inside the data, and a bytes object spares it any text
  // decoding.
  d["lastI2CWrite"] = py::bytes(reinterpret_cast<const char*>(s.lastI2CWrite.data()), s.lastI2CWrite.size());
  d["acquisitionsStarted"] = s.acquisitionsStarted;
  return d;
}

}  // namespace

std::shared_ptr<CameraDriver> DriverFrom(py::handle driver) {
  if (driver.is_none()) return nullptr;
  if (py::isinstance<py::str>(driver)) {
    const auto name = TextArgument(driver.cast<std::string>(), "driver");
    // The match is exact, so "SIM" would be taken for a library name. Each "sim" makes a separate
    // camera with default options.
    if (name == "sim") return std::make_shared<SimulatedCamera>();
    return CreateLibraryDriver(name);
  }
  // Tested before the cast below, whose own failure would reach Python as a RuntimeError instead
  // of a TypeError.
  if (!py::isinstance<CameraDriver>(driver)) {
    throw py::type_error("driver must be \"sim\", the path of a driver library, or a CameraDriver");
  }
  // shared_ptr is the holder of the bound classes, so the caller and the Python object share one
  // driver, which lives on when Python drops its reference.
  return driver.cast<std::shared_ptr<CameraDriver>>();
}

void BindDrivers(py::module_& m) {
  // Registered before SimulatedCamera, which names it as its base: pybind11 refuses a class whose
  // base is not yet known. It has no init, so Python cannot construct one directly.
  py::class_<CameraDriver, std::shared_ptr<CameraDriver>>(
      m, "CameraDriver", "The camera driver that a serving link calls: a SimulatedCamera or a LibraryDriver.");

  // Supplies the keyword defaults, so the Python signature follows Options when a default there
  // changes.
  const SimulatedCamera::Options d;
  py::class_<SimulatedCamera, CameraDriver, std::shared_ptr<SimulatedCamera>> simulated(
      m, "SimulatedCamera",
      "A simulated cooled spectroscopy CCD camera behind the driver's functions. It cools toward its set\n"
      "point, exposes and reads out in time, and delivers a synthetic spectrum with noise.\n\n"
      "time_scale: simulated seconds per real second (1: real time; 0: the clock stands still).");
  simulated
      .def(py::init(&MakeSimulatedCamera), py::kw_only(), py::arg("width") = d.width, py::arg("height") = d.height,
           py::arg("seed") = d.seed, py::arg("cooling_rate") = d.coolingRate,
           py::arg("stabilisation_time") = d.stabilisationTime, py::arg("ambient") = d.ambient,
           py::arg("time_scale") = 1.0)
      .def(
          "CurrentSettings", [](const SimulatedCamera& c) { return SettingsDict(c.CurrentSettings()); },
          "What the camera was last told, as a dict.")
      .def("Temperature", &SimulatedCamera::Temperature, "The detector temperature in degrees C, unrounded.")
      .def(
          "ForceNextReturn",
          [](SimulatedCamera& c, int32_t code, const std::string& function) {
            // A name with a NUL raises ValueError before the camera is told anything.
            c.ForceNextReturn(code, TextArgument(function, "function"));
          },
          py::arg("code"), py::arg("function") = "",
          "The next call of the named driver function (of any, when empty) returns the code and does nothing else.")
      .def("ClearForcedReturns", &SimulatedCamera::ClearForcedReturns, "Drops the forced returns not yet used.");
  // The last field of its hardware version (Dummy4), which no camera's driver fills in.
  simulated.attr("SIMULATED_MARK") = SimulatedCamera::kSimulatedMark;

  // A function, not a class, although it is named like one: a type test in Python has to use
  // CameraDriver.
  m.def(
      "LibraryDriver", [](const std::string& library) { return CreateLibraryDriver(TextArgument(library, "library")); },
      py::arg("library") = std::string(kDefaultDriverLibrary),
      "The camera driver library, loaded by name or path at the first call of any of its functions.");

  m.def(
      "_return_codes",
      [] {
        std::vector<std::tuple<std::string, int32_t, std::string>> codes;
// CCDLINK_RETURN_CODES applies this to the rows of its table, and #Name turns the identifier into
// text, so a row added there shows up in Python without a change here.
#define CCDLINK_PY_CODE(Name, number, text) codes.emplace_back(#Name, number, text);
        CCDLINK_RETURN_CODES(CCDLINK_PY_CODE)
#undef CCDLINK_PY_CODE
        return codes;
      },
      "Every return code with a text of its own: (name, number, text).");
  m.def("ReturnCodeText", &ReturnCodeText, py::arg("code"), py::arg("command") = 0,
        "The text of a return code, as a raised error describes it (the parameter codes name the parameter of the "
        "given command code).");
  m.def("ReturnCodeName", &ReturnCodeName, py::arg("code"), "The name of a return code; empty for an unknown one.");
  // The cast to unsigned keeps the number positive in Python: code 100 gives 0x80040064, or
  // 2147745892, where a signed 32-bit value would read -2147221404.
  m.def(
      "ErrorNumber", [](int32_t code) { return static_cast<uint32_t>(ErrorNumber(code)); }, py::arg("code"),
      "The number under which a return code is raised: code + 0x80040000.");
}

}  // namespace ccdlink::python
