// The driver's 40 C functions, backed by one simulated camera that lives as long as the library.

#include <new>

#include "ccdlink/SimulatedCamera.h"
#include "commands/ConstantsAndDeclares.h"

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

// One exported function: its name, parameter list and the arguments it passes on.
#define CCDLINK_SIMCAM_FUNCTION(Name, Params, Args) \
  CCDLINK_SIMCAM_EXPORT int32_t CCDLINK_DRIVER_CALL Name Params { \
    return Guard([&](ccdlink::sim::SimulatedCamera& c) { return c.Name Args; }); \
  }

CCDLINK_SIMCAM_FUNCTION(AbortAcquisition, (), ())
CCDLINK_SIMCAM_FUNCTION(CoolerOFF, (), ())
CCDLINK_SIMCAM_FUNCTION(CoolerON, (), ())
CCDLINK_SIMCAM_FUNCTION(GetAcquiredData, (int32_t* array, int32_t size), (array, size))
CCDLINK_SIMCAM_FUNCTION(GetAcquisitionTimings, (float* exposure, float* accumulate, float* kinetic),
                        (exposure, accumulate, kinetic))
CCDLINK_SIMCAM_FUNCTION(GetDetector, (int32_t* xpixels, int32_t* ypixels), (xpixels, ypixels))
CCDLINK_SIMCAM_FUNCTION(GetHardwareVersion,
                        (int32_t* PCB, int32_t* Flex, int32_t* dummy1, int32_t* dummy2, int32_t* dummy3,
                         int32_t* dummy4),
                        (PCB, Flex, dummy1, dummy2, dummy3, dummy4))
CCDLINK_SIMCAM_FUNCTION(GetHorizontalSpeed, (int32_t index, int32_t* speed), (index, speed))
CCDLINK_SIMCAM_FUNCTION(GetNumberHorizontalSpeeds, (int32_t* number), (number))
CCDLINK_SIMCAM_FUNCTION(GetNumberVerticalSpeeds, (int32_t* number), (number))
CCDLINK_SIMCAM_FUNCTION(GetSoftwareVersion,
                        (int32_t* eprom, int32_t* coffile, int32_t* vxdrev, int32_t* vxdver, int32_t* dllrev,
                         int32_t* dllver),
                        (eprom, coffile, vxdrev, vxdver, dllrev, dllver))
CCDLINK_SIMCAM_FUNCTION(GetStatus, (int32_t* status), (status))
CCDLINK_SIMCAM_FUNCTION(GetTemperature, (int32_t* temperature), (temperature))
CCDLINK_SIMCAM_FUNCTION(GetTemperatureRange, (int32_t* mintemp, int32_t* maxtemp), (mintemp, maxtemp))
CCDLINK_SIMCAM_FUNCTION(GetVerticalSpeed, (int32_t index, int32_t* speed), (index, speed))
CCDLINK_SIMCAM_FUNCTION(I2CBurstRead, (uint8_t address, int32_t number, uint8_t* data), (address, number, data))
CCDLINK_SIMCAM_FUNCTION(I2CBurstWrite, (uint8_t address, int32_t number, uint8_t* data), (address, number, data))
CCDLINK_SIMCAM_FUNCTION(InAuxPort, (int32_t port, int32_t* state), (port, state))
CCDLINK_SIMCAM_FUNCTION(Initialize, (const char* dir), (dir))
CCDLINK_SIMCAM_FUNCTION(OutAuxPort, (int32_t port, int32_t state), (port, state))
CCDLINK_SIMCAM_FUNCTION(SetAccumulationCycleTime, (float time), (time))
CCDLINK_SIMCAM_FUNCTION(SetAcquisitionMode, (int32_t mode), (mode))
CCDLINK_SIMCAM_FUNCTION(SetComplexImage, (int32_t numAreas, int32_t* areas), (numAreas, areas))
CCDLINK_SIMCAM_FUNCTION(SetExposureTime, (float time), (time))
CCDLINK_SIMCAM_FUNCTION(SetFullImage, (int32_t hbin, int32_t vbin), (hbin, vbin))
CCDLINK_SIMCAM_FUNCTION(SetHorizontalSpeed, (int32_t index), (index))
CCDLINK_SIMCAM_FUNCTION(SetImage,
                        (int32_t hbin, int32_t vbin, int32_t hstart, int32_t hend, int32_t vstart, int32_t vend),
                        (hbin, vbin, hstart, hend, vstart, vend))
CCDLINK_SIMCAM_FUNCTION(SetKineticCycleTime, (float time), (time))
CCDLINK_SIMCAM_FUNCTION(SetMultiTrack, (int32_t number, int32_t height, int32_t offset, int32_t* bottom, int32_t* gap),
                        (number, height, offset, bottom, gap))
CCDLINK_SIMCAM_FUNCTION(SetNumberAccumulations, (int32_t number), (number))
CCDLINK_SIMCAM_FUNCTION(SetNumberKinetics, (int32_t number), (number))
CCDLINK_SIMCAM_FUNCTION(SetRandomTracks, (int32_t numTracks, int32_t* areas), (numTracks, areas))
CCDLINK_SIMCAM_FUNCTION(SetReadMode, (int32_t mode), (mode))
CCDLINK_SIMCAM_FUNCTION(SetShutter, (int32_t type, int32_t mode, int32_t closingtime, int32_t openingtime),
                        (type, mode, closingtime, openingtime))
CCDLINK_SIMCAM_FUNCTION(SetSingleTrack, (int32_t centre, int32_t height), (centre, height))
CCDLINK_SIMCAM_FUNCTION(SetTemperature, (int32_t temperature), (temperature))
CCDLINK_SIMCAM_FUNCTION(SetTriggerMode, (int32_t mode), (mode))
CCDLINK_SIMCAM_FUNCTION(SetVerticalSpeed, (int32_t index), (index))
CCDLINK_SIMCAM_FUNCTION(ShutDown, (), ())
CCDLINK_SIMCAM_FUNCTION(StartAcquisition, (), ())
