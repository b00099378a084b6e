#pragma once
// One call of each of the driver's 40 functions with valid arguments, for tests that drive a
// camera through any CameraDriver (the simulated camera in process, or loaded as a library).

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

/// The 40 calls in the order they run: Initialize first, ShutDown last.
const std::vector<DriverCall>& DriverCalls();

}  // namespace ccdlink::test
