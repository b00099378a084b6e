/*
 * Describes the camera driver library to the rest of the program: a function pointer type per
 * exported function, named values for the mode arguments, and the list macro
 * CCDLINK_DRIVER_FUNCTIONS. The enum DriverFunction and the table of exported names are both
 * expanded from that list, so an enumerator's number is also the index of its name, and
 * DriverFunctionName is a plain table lookup. The PFN_ types are written by hand beside the list,
 * so a function added to one must be added to the other as well. Everything here is a type, a
 * macro or a compile-time value; there is no state.
 */
#pragma once
/// The camera driver library's functions and the codes and values that the system uses.

#include <cstddef>
#include <cstdint>
#include <iterator>

#include "ccdlink/ReturnCodes.h"
#include "platform/DriverCall.h"

namespace ccdlink {

/// The parameter code for the argument at a 1-based position (1 to 6).
constexpr int32_t ParameterInvalid(int position) {
  // The codes are looked up, not computed from the first one, so they need not be consecutive
  // numbers. The table is not static because a constexpr function could not hold a static variable
  // before C++23.
  constexpr int32_t codes[] = {ReturnCode::Parameter1Invalid, ReturnCode::Parameter2Invalid, ReturnCode::Parameter3Invalid,
                               ReturnCode::Parameter4Invalid, ReturnCode::Parameter5Invalid, ReturnCode::Parameter6Invalid};
  // Positions count from 1 and the table from 0: position 1 reads codes[0] and position 6 reads
  // codes[5]. The caller must stay within 1 to 6; in a constant expression any other position is a
  // compile error.
  return codes[position - 1];
}

// Values of the mode arguments.
inline constexpr int32_t kAcquisitionSingleScan = 1;
// CcdLink::SetAcquisitionMode hands its number to the driver untranslated, so these values have to
// be the driver's own and cannot be renumbered for convenience.
inline constexpr int32_t kAcquisitionAccumulate = 2;
inline constexpr int32_t kAcquisitionKinetics = 3;
// The read modes count from 0 while the acquisition modes above count from 1. A variable left at
// zero therefore names a read mode of this list, but none of its acquisition modes.
inline constexpr int32_t kReadFullVerticalBinning = 0;
inline constexpr int32_t kReadMultiTrack = 1;
inline constexpr int32_t kReadRandomTrack = 2;
inline constexpr int32_t kReadSingleTrack = 3;
inline constexpr int32_t kReadImage = 4;
// Zero is again a listed value here, so 0 cannot serve as a marker for a trigger mode that has not
// been chosen.
inline constexpr int32_t kTriggerInternal = 0;
inline constexpr int32_t kTriggerExternal = 1;
inline constexpr int32_t kShutterTtlLow = 0;   ///< shutter type: open on a low signal
inline constexpr int32_t kShutterTtlHigh = 1;  ///< shutter type: open on a high signal
// Shutter mode and shutter type are separate arguments of SetShutter with overlapping numbers:
// kShutterTtlHigh and kShutterOpen are both 1. Both arguments are int32_t, so the compiler does
// not notice when a constant of one group is passed for the other.
inline constexpr int32_t kShutterAuto = 0;
inline constexpr int32_t kShutterOpen = 1;
inline constexpr int32_t kShutterClosed = 2;

// The 40 exported functions. Integers are 32-bit signed, reals single precision, pointers are
// written by the driver (or, for the array arguments, read: SetMultiTrack writes bottom and gap).
using PFN_AbortAcquisition = int32_t(CCDLINK_DRIVER_CALL*)();
using PFN_CoolerOFF = int32_t(CCDLINK_DRIVER_CALL*)();
using PFN_CoolerON = int32_t(CCDLINK_DRIVER_CALL*)();
using PFN_GetAcquiredData = int32_t(CCDLINK_DRIVER_CALL*)(int32_t* array, int32_t size);
using PFN_GetAcquisitionTimings = int32_t(CCDLINK_DRIVER_CALL*)(float* exposure, float* accumulate,
                                                                float* kinetic);
using PFN_GetDetector = int32_t(CCDLINK_DRIVER_CALL*)(int32_t* xpixels, int32_t* ypixels);
using PFN_GetHardwareVersion = int32_t(CCDLINK_DRIVER_CALL*)(int32_t* PCB, int32_t* Flex, int32_t* dummy1,
                                                             int32_t* dummy2, int32_t* dummy3,
                                                             int32_t* dummy4);
using PFN_GetHorizontalSpeed = int32_t(CCDLINK_DRIVER_CALL*)(int32_t index, int32_t* speed);
using PFN_GetNumberHorizontalSpeeds = int32_t(CCDLINK_DRIVER_CALL*)(int32_t* number);
using PFN_GetNumberVerticalSpeeds = int32_t(CCDLINK_DRIVER_CALL*)(int32_t* number);
using PFN_GetSoftwareVersion = int32_t(CCDLINK_DRIVER_CALL*)(int32_t* eprom, int32_t* coffile,
                                                             int32_t* vxdrev, int32_t* vxdver,
                                                             int32_t* dllrev, int32_t* dllver);
using PFN_GetStatus = int32_t(CCDLINK_DRIVER_CALL*)(int32_t* status);
using PFN_GetTemperature = int32_t(CCDLINK_DRIVER_CALL*)(int32_t* temperature);
using PFN_GetTemperatureRange = int32_t(CCDLINK_DRIVER_CALL*)(int32_t* mintemp, int32_t* maxtemp);
using PFN_GetVerticalSpeed = int32_t(CCDLINK_DRIVER_CALL*)(int32_t index, int32_t* speed);
using PFN_I2CBurstRead = int32_t(CCDLINK_DRIVER_CALL*)(uint8_t address, int32_t number, uint8_t* data);
using PFN_I2CBurstWrite = int32_t(CCDLINK_DRIVER_CALL*)(uint8_t address, int32_t number, uint8_t* data);
using PFN_InAuxPort = int32_t(CCDLINK_DRIVER_CALL*)(int32_t port, int32_t* state);
using PFN_Initialize = int32_t(CCDLINK_DRIVER_CALL*)(const char* dir);
using PFN_OutAuxPort = int32_t(CCDLINK_DRIVER_CALL*)(int32_t port, int32_t state);
using PFN_SetAccumulationCycleTime = int32_t(CCDLINK_DRIVER_CALL*)(float time);
using PFN_SetAcquisitionMode = int32_t(CCDLINK_DRIVER_CALL*)(int32_t mode);
using PFN_SetComplexImage = int32_t(CCDLINK_DRIVER_CALL*)(int32_t numAreas, int32_t* areas);
using PFN_SetExposureTime = int32_t(CCDLINK_DRIVER_CALL*)(float time);
using PFN_SetFullImage = int32_t(CCDLINK_DRIVER_CALL*)(int32_t hbin, int32_t vbin);
using PFN_SetHorizontalSpeed = int32_t(CCDLINK_DRIVER_CALL*)(int32_t index);
using PFN_SetImage = int32_t(CCDLINK_DRIVER_CALL*)(int32_t hbin, int32_t vbin, int32_t hstart, int32_t hend,
                                                   int32_t vstart, int32_t vend);
using PFN_SetKineticCycleTime = int32_t(CCDLINK_DRIVER_CALL*)(float time);
using PFN_SetMultiTrack = int32_t(CCDLINK_DRIVER_CALL*)(int32_t number, int32_t height, int32_t offset,
                                                        int32_t* bottom, int32_t* gap);
using PFN_SetNumberAccumulations = int32_t(CCDLINK_DRIVER_CALL*)(int32_t number);
using PFN_SetNumberKinetics = int32_t(CCDLINK_DRIVER_CALL*)(int32_t number);
using PFN_SetRandomTracks = int32_t(CCDLINK_DRIVER_CALL*)(int32_t numTracks, int32_t* areas);
using PFN_SetReadMode = int32_t(CCDLINK_DRIVER_CALL*)(int32_t mode);
using PFN_SetShutter = int32_t(CCDLINK_DRIVER_CALL*)(int32_t type, int32_t mode, int32_t closingtime,
                                                     int32_t openingtime);
using PFN_SetSingleTrack = int32_t(CCDLINK_DRIVER_CALL*)(int32_t centre, int32_t height);
using PFN_SetTemperature = int32_t(CCDLINK_DRIVER_CALL*)(int32_t temperature);
using PFN_SetTriggerMode = int32_t(CCDLINK_DRIVER_CALL*)(int32_t mode);
using PFN_SetVerticalSpeed = int32_t(CCDLINK_DRIVER_CALL*)(int32_t index);
using PFN_ShutDown = int32_t(CCDLINK_DRIVER_CALL*)();
using PFN_StartAcquisition = int32_t(CCDLINK_DRIVER_CALL*)();

/// The exported names, in alphabetical order; X(Name) once for each.
#define CCDLINK_DRIVER_FUNCTIONS(X)                                                                  \
  X(AbortAcquisition) X(CoolerOFF) X(CoolerON) X(GetAcquiredData) X(GetAcquisitionTimings)         \
  X(GetDetector) X(GetHardwareVersion) X(GetHorizontalSpeed) X(GetNumberHorizontalSpeeds)          \
  X(GetNumberVerticalSpeeds) X(GetSoftwareVersion) X(GetStatus) X(GetTemperature)                  \
  X(GetTemperatureRange) X(GetVerticalSpeed) X(I2CBurstRead) X(I2CBurstWrite) X(InAuxPort)         \
  X(Initialize) X(OutAuxPort) X(SetAccumulationCycleTime) X(SetAcquisitionMode) X(SetComplexImage) \
  X(SetExposureTime) X(SetFullImage) X(SetHorizontalSpeed) X(SetImage) X(SetKineticCycleTime)      \
  X(SetMultiTrack) X(SetNumberAccumulations) X(SetNumberKinetics) X(SetRandomTracks)              \
  X(SetReadMode) X(SetShutter) X(SetSingleTrack) X(SetTemperature) X(SetTriggerMode)               \
  X(SetVerticalSpeed) X(ShutDown) X(StartAcquisition)

/// One value per exported function, in the order of CCDLINK_DRIVER_FUNCTIONS.
enum class DriverFunction : int {
// Each name becomes an enumerator without an explicit value, so the numbers start at 0 and follow
// the list: AbortAcquisition is 0, CoolerOFF is 1 and StartAcquisition is 39. Inserting a name in
// the middle shifts all those after it, so the numbers are fit for indexing within one build, not
// for storing.
#define CCDLINK_ENUM_ENTRY(Name) Name,
  // The list macro applies the macro it is given to every name. The helper is undefined right
  // after its use, which keeps it from leaking into the files that include this header.
  CCDLINK_DRIVER_FUNCTIONS(CCDLINK_ENUM_ENTRY)
#undef CCDLINK_ENUM_ENTRY
};

/// The exported name of each function, indexed by DriverFunction.
inline constexpr const char* kDriverFunctionNames[] = {
#define CCDLINK_NAME_ENTRY(Name) #Name,
    CCDLINK_DRIVER_FUNCTIONS(CCDLINK_NAME_ENTRY)
#undef CCDLINK_NAME_ENTRY
};

/// Number of exported functions.
inline constexpr std::size_t kDriverFunctionCount = std::size(kDriverFunctionNames);
// Stops the build when a name is added to or dropped from the list without this count being
// changed too. It checks the number only: a misspelt name still passes, and so does a PFN_ type
// that is absent or has the wrong signature.
static_assert(kDriverFunctionCount == 40);

/// The exported name of a function.
constexpr const char* DriverFunctionName(DriverFunction f) { return kDriverFunctionNames[static_cast<int>(f)]; }

}  // namespace ccdlink
