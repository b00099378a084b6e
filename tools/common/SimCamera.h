#pragma once
// The simulated camera for the programs, when the build has it.

#include <memory>

#include "ccdlink/CameraDriver.h"

namespace ccdlink::tools {

struct SimSettings {
  int32_t width = 0;  ///< 0: the simulated camera's own size
  int32_t height = 0;
  bool fastCooling = false;  ///< cool and warm within seconds (for demonstrations and tests)
};

/// A new simulated camera.
std::shared_ptr<CameraDriver> MakeSimulatedCamera(const SimSettings& settings);

}  // namespace ccdlink::tools
