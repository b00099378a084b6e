#pragma once
// The simulated camera for the programs, when the build has it.

#include <array>
#include <cstdint>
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

/// True when a camera's hardware version (PCB, flex, dummy1 to dummy4) is the simulated
/// camera's, whose last dummy field carries a mark that no camera's driver fills in: its images
/// are made up, which the programs say wherever they show or store them.
bool IsSimulatedCamera(const std::array<int32_t, 6>& hardwareVersion);

}  // namespace ccdlink::tools
