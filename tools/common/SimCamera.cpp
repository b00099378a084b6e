/*
 * Builds simulated cameras from the programs' settings and recognises one later by the mark in its
 * hardware version.
 */
#include "SimCamera.h"

#include "ccdlink/SimulatedCamera.h"

namespace ccdlink::tools {

std::shared_ptr<CameraDriver> MakeSimulatedCamera(const SimSettings& settings) {
  sim::SimulatedCamera::Options options;
  // A size of zero or less keeps the simulated camera's own default for that side.
  if (settings.width > 0) options.width = settings.width;
  if (settings.height > 0) options.height = settings.height;
  if (settings.fastCooling) {
    options.coolingRate = 40;
    options.stabilisationTime = 1;
  }
  return std::make_shared<sim::SimulatedCamera>(options);
}

bool IsSimulatedCamera(const std::array<int32_t, 6>& hardwareVersion) {
  return hardwareVersion[5] == sim::SimulatedCamera::kSimulatedMark;
}

}  // namespace ccdlink::tools
