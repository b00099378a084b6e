/*
 * Hands out a simulated CameraDriver when the build defines CCDLINK_TOOLS_HAVE_SIM. Without it the
 * same call throws, so a caller can ask HaveSimulatedCamera first.
 */
#include "SimCamera.h"

#include <stdexcept>

#ifdef CCDLINK_TOOLS_HAVE_SIM
#include "ccdlink/SimulatedCamera.h"
#endif

namespace ccdlink::tools {

#ifdef CCDLINK_TOOLS_HAVE_SIM
bool HaveSimulatedCamera() { return true; }

std::shared_ptr<CameraDriver> MakeSimulatedCamera(const SimSettings& settings) {
  sim::SimulatedCamera::Options options;
  // A width or height of zero or less keeps the default in Options.
  if (settings.width > 0) options.width = settings.width;
  if (settings.height > 0) options.height = settings.height;
  if (settings.fastCooling) {
    options.coolingRate = 40;
    options.stabilisationTime = 1;
  }
  return std::make_shared<sim::SimulatedCamera>(options);
}
#else
bool HaveSimulatedCamera() { return false; }

std::shared_ptr<CameraDriver> MakeSimulatedCamera(const SimSettings&) {
  throw std::runtime_error("this build has no simulated camera");
}
#endif

}  // namespace ccdlink::tools
