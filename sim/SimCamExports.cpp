// The driver's C functions, backed by one simulated camera that lives as long as the library.

#include <new>

#include "ccdlink/SimulatedCamera.h"
#include "driver/ConstantsAndDeclares.h"

#ifdef _WIN32
// Exported under their plain names by the DLL's module-definition file; a dllexport here would
// export the decorated __stdcall names as well.
#define CCDLINK_SIMCAM_EXPORT extern "C"
#else
#define CCDLINK_SIMCAM_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace {

ccdlink::sim::SimulatedCamera& Camera() {
  static ccdlink::sim::SimulatedCamera camera;
  return camera;
}

// No exception may cross the C interface: a failure to allocate becomes the driver's code for it.
template <typename Call>
int32_t Guard(Call call) noexcept {
  try {
    return call(Camera());
  } catch (const std::bad_alloc&) {
    return ccdlink::ReturnCode::NoMemory;
  } catch (...) {
    return ccdlink::ReturnCode::GeneralErrors;
  }
}

}  // namespace

// Every function of the driver, passed on to the one camera.
#define CCDLINK_SIMCAM_FUNCTION(Name, Params, Args)                              \
  CCDLINK_SIMCAM_EXPORT int32_t CCDLINK_DRIVER_CALL Name Params {                \
    return Guard([&](ccdlink::sim::SimulatedCamera& c) { return c.Name Args; }); \
  }
CCDLINK_DRIVER_FUNCTIONS(CCDLINK_SIMCAM_FUNCTION)
#undef CCDLINK_SIMCAM_FUNCTION
