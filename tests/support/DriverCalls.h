#pragma once
// One call of each of the driver's functions with valid arguments, for tests that drive a
// camera through any CameraDriver (the simulated camera in process, or loaded as a library).
// A new driver function needs its call here (sim_camera_test.cpp checks that each has one).

#include <cstdint>
#include <functional>
#include <vector>

#include "ccdlink/CameraDriver.h"

namespace ccdlink::test {

struct DriverCall {
  const char* name;
  /// The code the call gives when the rows run in order on a freshly initialised simulated
  /// camera of the default size (the first row initialises it).
  int32_t expected;
  /// Makes the call and returns its code; when the code is the expected one, also checks what
  /// the call wrote.
  std::function<int32_t(CameraDriver&)> call;
};

/// The calls in the order they run: Initialize first, ShutDown last.
const std::vector<DriverCall>& DriverCalls();

}  // namespace ccdlink::test
