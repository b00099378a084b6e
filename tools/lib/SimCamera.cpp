#include "SimCamera.h"

#include <stdexcept>

#ifdef CCDLINK_TOOLS_HAVE_SIM
#include "ccdlink/SimulatedCamera.h"
#endif

namespace ccdlink::tools {

#ifdef CCDLINK_TOOLS_HAVE_SIM
bool HaveSimulatedCamera() { return true; }

std::shared_ptr<CameraDriver> MakeSimulatedCamera(const SimSettings& settings) {
  (void)settings;
  return std::make_shared<sim::SimulatedCamera>();
}
#else
bool HaveSimulatedCamera() { return false; }

std::shared_ptr<CameraDriver> MakeSimulatedCamera(const SimSettings&) {
  throw std::runtime_error("this build has no simulated camera");
}
#endif

}  // namespace ccdlink::tools
