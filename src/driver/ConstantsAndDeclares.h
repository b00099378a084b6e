#pragma once
/// The camera driver library as the code calls it: the calling convention of its exports, the
/// type of each function's entry, the functions by number and name, and the values of the mode
/// arguments. Made from the one list of them, ccdlink/DriverFunctions.h (which the build makes from
/// src/driver/DriverFunctions.toml).

#include <cstddef>
#include <cstdint>
#include <iterator>

#include "ccdlink/DriverFunctions.h"
#include "ccdlink/ReturnCodes.h"

/// The driver library exports its functions with the standard Windows calling convention on
/// 32-bit Windows; everywhere else the platform's C convention applies.
#if defined(_WIN32) && !defined(_WIN64)
#define CCDLINK_DRIVER_CALL __stdcall
#else
#define CCDLINK_DRIVER_CALL
#endif

namespace ccdlink {

/// The parameter code for the argument at a 1-based position (1 to 6).
constexpr int32_t ParameterInvalid(int position) {
  constexpr int32_t codes[] = {ReturnCode::Parameter1Invalid, ReturnCode::Parameter2Invalid,
                               ReturnCode::Parameter3Invalid, ReturnCode::Parameter4Invalid,
                               ReturnCode::Parameter5Invalid, ReturnCode::Parameter6Invalid};
  return codes[position - 1];
}

// Values of the mode arguments.
inline constexpr int32_t kAcquisitionSingleScan = 1;
inline constexpr int32_t kAcquisitionAccumulate = 2;
inline constexpr int32_t kAcquisitionKinetics = 3;
inline constexpr int32_t kReadFullVerticalBinning = 0;
inline constexpr int32_t kReadMultiTrack = 1;
inline constexpr int32_t kReadRandomTrack = 2;
inline constexpr int32_t kReadSingleTrack = 3;
inline constexpr int32_t kReadImage = 4;
inline constexpr int32_t kTriggerInternal = 0;
inline constexpr int32_t kTriggerExternal = 1;
inline constexpr int32_t kShutterTtlLow = 0;   ///< shutter type: open on a low signal
inline constexpr int32_t kShutterTtlHigh = 1;  ///< shutter type: open on a high signal
inline constexpr int32_t kShutterAuto = 0;
inline constexpr int32_t kShutterOpen = 1;
inline constexpr int32_t kShutterClosed = 2;

namespace driver {

/// The type of each exported function, as the loader calls it: driver::GetStatusEntry, ...
#define CCDLINK_DRIVER_ENTRY_TYPE(Name, Params, Args) using Name##Entry = int32_t(CCDLINK_DRIVER_CALL*) Params;
CCDLINK_DRIVER_FUNCTIONS(CCDLINK_DRIVER_ENTRY_TYPE)
#undef CCDLINK_DRIVER_ENTRY_TYPE

}  // namespace driver

/// One value per exported function, in the order of the list.
enum class DriverFunction : int {
#define CCDLINK_DRIVER_ENUM_ENTRY(Name, Params, Args) Name,
  CCDLINK_DRIVER_FUNCTIONS(CCDLINK_DRIVER_ENUM_ENTRY)
#undef CCDLINK_DRIVER_ENUM_ENTRY
};

/// The exported name of each function, indexed by DriverFunction.
inline constexpr const char* kDriverFunctionNames[] = {
#define CCDLINK_DRIVER_NAME_ENTRY(Name, Params, Args) #Name,
    CCDLINK_DRIVER_FUNCTIONS(CCDLINK_DRIVER_NAME_ENTRY)
#undef CCDLINK_DRIVER_NAME_ENTRY
};

/// Number of exported functions.
inline constexpr std::size_t kDriverFunctionCount = std::size(kDriverFunctionNames);

/// The exported name of a function.
constexpr const char* DriverFunctionName(DriverFunction f) { return kDriverFunctionNames[static_cast<int>(f)]; }

}  // namespace ccdlink
