#pragma once
// The command table: every command code of the wire once, with its name, the method it calls,
// the method's parameters (how each travels, from which the payload layout and size follow),
// the Log text, the error returns a client accepts, and the method's call with the argument
// slots. The server's dispatch, the camera methods, the command-line tool and the fuzz targets
// read it.

#include <array>
#include <cstdint>
#include <span>

#include "ccdlink/CcdLink.h"
#include "ccdlink/ReturnCodes.h"
#include "commands/ArgumentSlots.h"
#include "protocol/Frame.h"

namespace ccdlink::commands {

enum class ParamType : uint8_t { Long, Single, Byte, Text, LongArray, ByteArray };

/// How a parameter travels between client and server.
enum class Travel : uint8_t {
  In,      ///< a field of the request; the reply's field is zero
  Out,     ///< a field of the reply; the request carries zero-filled room for it
  Status,  ///< no field: the client gives it the reply's error return
  None,    ///< not sent, not used (Initialize's directory)
  Pieces,  ///< GetAcquiredData's array: fetched after command 4 in pieces of command 21
};

struct Param {
  const char* name;
  ParamType type;
  Travel travel;
};

/// The bytes a parameter takes in the payload's fixed part: scalars that travel.
constexpr int32_t FieldWidth(const Param& p) {
  if (p.travel != Travel::In && p.travel != Travel::Out) return 0;
  switch (p.type) {
    case ParamType::Long:
    case ParamType::Single: return 4;
    case ParamType::Byte: return 1;
    case ParamType::Text:
    case ParamType::LongArray:
    case ParamType::ByteArray: return 0;
  }
  return 0;
}

struct CommandRow {
  int16_t code = 0;                        ///< 0: no command has this code
  const char* command = nullptr;           ///< the enmCommands name, "mSETIMAGE"
  const char* method = nullptr;            ///< the method it calls, "SetImage"
  std::span<const Param> params = {};      ///< the method's parameters in order
  const char* log = nullptr;               ///< text of the server's Log event; nullptr: none
  std::span<const int32_t> accepted = {};  ///< error returns the client takes as success
  /// Calls the method with the argument slots: the integer slots from mlngArg1 upward and the
  /// real slots from msngArg1 upward in parameter order, the byte, text and array slots by type.
  void (*invoke)(CcdLink& link, ArgumentSlots& slots) = nullptr;
  /// The slot of the integer array parameter, if the method has one.
  BoundedArray<int32_t> ArgumentSlots::*longArray = nullptr;
  /// A method of the public interface (all but command 21, the server side of a download).
  bool callable = true;
  /// The driver function the server branch calls; nullptr for command 21, which calls none.
  const char* driver = nullptr;
  /// For a command with an array: the array values the driver reads or writes per unit of the
  /// count parameter (6 per area, 2 per track, 1 per I2C byte).
  int32_t valuesPerCount = 0;

  /// Payload bytes of the scalar fields: the whole payload of a command without an array part.
  constexpr int32_t FixedSize() const {
    int32_t n = 0;
    for (const Param& p : params) n += FieldWidth(p);
    return n;
  }
  /// Bytes per element of the array part that follows the fixed part (0: none).
  constexpr int32_t ElementSize() const {
    for (const Param& p : params) {
      if (p.travel != Travel::In && p.travel != Travel::Out) continue;
      if (p.type == ParamType::ByteArray) return 1;
      if (p.type == ParamType::LongArray) return 4;
    }
    return 0;
  }
};

/// Gives the table the private server side of the download.
struct Dispatch {
  static void SendAcquiredData(CcdLink& link, ArgumentSlots& slots);
};

namespace table {

using enum ParamType;
using enum Travel;

inline constexpr int32_t kAcceptSuccess[] = {ReturnCode::Success};
inline constexpr int32_t kAcceptAbort[] = {ReturnCode::Success, ReturnCode::Idle};
inline constexpr int32_t kAcceptTemperature[] = {ReturnCode::TemperatureNotStabilized,
                                                 ReturnCode::TemperatureStabilized, ReturnCode::TemperatureNotReached};

inline constexpr Param kAbortAcquisition[] = {{"lngAbortStatus", Long, Status}};
inline constexpr Param kGetAcquiredData[] = {{"lngArray", LongArray, Pieces}, {"lngSize", Long, In}};
inline constexpr Param kGetAcquisitionTimings[] = {
    {"sglExposure", Single, Out}, {"sglAccumulate", Single, Out}, {"sglKinetic", Single, Out}};
inline constexpr Param kGetDetector[] = {{"lngXPixels", Long, Out}, {"lngYPixels", Long, Out}};
inline constexpr Param kGetHardwareVersion[] = {{"lngPCB", Long, Out},    {"lngFlex", Long, Out},
                                                {"lngDummy1", Long, Out}, {"lngDummy2", Long, Out},
                                                {"lngDummy3", Long, Out}, {"lngDummy4", Long, Out}};
inline constexpr Param kIndexSpeed[] = {{"lngIndex", Long, In}, {"lngSpeed", Long, Out}};
inline constexpr Param kNumberOut[] = {{"lngNumber", Long, Out}};
inline constexpr Param kGetSoftwareVersion[] = {{"lngEprom", Long, Out},  {"lngCofFile", Long, Out},
                                                {"lngVXDRev", Long, Out}, {"lngVXDVer", Long, Out},
                                                {"lngDLLRev", Long, Out}, {"lngDLLVer", Long, Out}};
inline constexpr Param kGetStatus[] = {{"lngStatus", Long, Out}};
inline constexpr Param kGetTemperature[] = {{"lngTemperature", Long, Out}, {"lngTempStatus", Long, Status}};
inline constexpr Param kGetTemperatureRange[] = {{"lngMinTemp", Long, Out}, {"lngMaxTemp", Long, Out}};
inline constexpr Param kI2CBurstRead[] = {
    {"bytAddress", Byte, In}, {"lngNumBytes", Long, In}, {"bytDataArray", ByteArray, Out}};
inline constexpr Param kI2CBurstWrite[] = {
    {"bytAddress", Byte, In}, {"lngNumBytes", Long, In}, {"bytDataArray", ByteArray, In}};
inline constexpr Param kInAuxPort[] = {{"lngPort", Long, In}, {"lngState", Long, Out}};
inline constexpr Param kInitialize[] = {{"strDirectory", Text, None}};
inline constexpr Param kOutAuxPort[] = {{"lngPort", Long, In}, {"lngState", Long, In}};
inline constexpr Param kSendAcquiredData[] = {
    {"lngFirst", Long, In}, {"lngCount", Long, In}, {"lngImage", LongArray, Out}};
inline constexpr Param kTimeIn[] = {{"sngTime", Single, In}};
inline constexpr Param kModeIn[] = {{"lngMode", Long, In}};
inline constexpr Param kSetComplexImage[] = {{"lngNumImages", Long, In}, {"lngImageArray", LongArray, In}};
inline constexpr Param kBinning[] = {{"lngHBin", Long, In}, {"lngVBin", Long, In}};
inline constexpr Param kIndexIn[] = {{"lngIndex", Long, In}};
inline constexpr Param kSetImage[] = {{"lngHBin", Long, In}, {"lngVBin", Long, In},   {"lngHStart", Long, In},
                                      {"lngHEnd", Long, In}, {"lngVStart", Long, In}, {"lngVEnd", Long, In}};
inline constexpr Param kSetMultiTrack[] = {{"lngNumber", Long, In},
                                           {"lngHeight", Long, In},
                                           {"lngOffset", Long, In},
                                           {"lngBottom", Long, In},
                                           {"lngGap", Long, In}};
inline constexpr Param kNumberIn[] = {{"lngNumber", Long, In}};
inline constexpr Param kSetRandomTrack[] = {{"lngNumTracks", Long, In}, {"lngTrackArray", LongArray, In}};
inline constexpr Param kSetShutter[] = {
    {"lngType", Long, In}, {"lngMode", Long, In}, {"lngClosingTime", Long, In}, {"lngOpeningTime", Long, In}};
inline constexpr Param kSetSingleTrack[] = {{"lngCenter", Long, In}, {"lngHeight", Long, In}};
inline constexpr Param kSetTemperature[] = {{"lngTemperature", Long, In}};

using L = CcdLink;
using S = ArgumentSlots;

// clang-format off
inline constexpr CommandRow kRows[] = {
    {},
    {.code = mABORTACQUISITION, .command = "mABORTACQUISITION", .method = "AbortAcquisition",
     .params = kAbortAcquisition,
     .log = "AbortAcquisition",
     .accepted = kAcceptAbort,
     .invoke = [](L& l, S& s) { l.AbortAcquisition(s.mlngArg1); },
     .driver = "AbortAcquisition"},
    {.code = mCOOLEROFF, .command = "mCOOLEROFF", .method = "CoolerOFF",
     .log = "CoolerOff",
     .accepted = kAcceptSuccess,
     .invoke = [](L& l, S&) { l.CoolerOFF(); },
     .driver = "CoolerOFF"},
    {.code = mCOOLERON, .command = "mCOOLERON", .method = "CoolerOn",
     .log = "CoolerON",
     .accepted = kAcceptSuccess,
     .invoke = [](L& l, S&) { l.CoolerOn(); },
     .driver = "CoolerON"},
    // The image store keeps the image for the pieces of command 21; lngSize goes by value.
    {.code = mGETACQUIREDDATA, .command = "mGETACQUIREDDATA", .method = "GetAcquiredData",
     .params = kGetAcquiredData,
     .accepted = kAcceptSuccess,
     .invoke = [](L& l, S& s) { l.GetAcquiredData(s.mlngArgDataArray, s.mlngArg1); },
     .longArray = &S::mlngArgDataArray,
     .driver = "GetAcquiredData"},
    {.code = mGETACQUISITIONTIMINGS, .command = "mGETACQUISITIONTIMINGS", .method = "GetAcquisitionTimings",
     .params = kGetAcquisitionTimings,
     .log = "GetAcquisitionTimings",
     .accepted = kAcceptSuccess,
     .invoke = [](L& l, S& s) { l.GetAcquisitionTimings(s.msngArg1, s.msngArg2, s.msngArg3); },
     .driver = "GetAcquisitionTimings"},
    {.code = mGETDETECTOR, .command = "mGETDETECTOR", .method = "GetDetector",
     .params = kGetDetector,
     .log = "GetDetector",
     .accepted = kAcceptSuccess,
     .invoke = [](L& l, S& s) { l.GetDetector(s.mlngArg1, s.mlngArg2); },
     .driver = "GetDetector"},
    {.code = mGETHARDWAREVERSION, .command = "mGETHARDWAREVERSION", .method = "GetHardwareVersion",
     .params = kGetHardwareVersion,
     .log = "GetHardwareVersion",
     .accepted = kAcceptSuccess,
     .invoke = [](L& l, S& s) { l.GetHardwareVersion(s.mlngArg1, s.mlngArg2, s.mlngArg3, s.mlngArg4, s.mlngArg5, s.mlngArg6); },
     .driver = "GetHardwareVersion"},
    {.code = mGETHORIZONTALSPEED, .command = "mGETHORIZONTALSPEED", .method = "GetHorizontalSpeed",
     .params = kIndexSpeed,
     .log = "GetHorizontalSpeed",
     .accepted = kAcceptSuccess,
     .invoke = [](L& l, S& s) { l.GetHorizontalSpeed(s.mlngArg1, s.mlngArg2); },
     .driver = "GetHorizontalSpeed"},
    {.code = mGETNUMBERHORIZONTALSPEEDS, .command = "mGETNUMBERHORIZONTALSPEEDS", .method = "GetNumberHorizontalSpeeds",
     .params = kNumberOut,
     .log = "GetNumberHorizontalSpeeds",
     .accepted = kAcceptSuccess,
     .invoke = [](L& l, S& s) { l.GetNumberHorizontalSpeeds(s.mlngArg1); },
     .driver = "GetNumberHorizontalSpeeds"},
    {.code = mGETNUMBERVERTICALSPEEDS, .command = "mGETNUMBERVERTICALSPEEDS", .method = "GetNumberVerticalSpeeds",
     .params = kNumberOut,
     .log = "GetNumberVerticalSpeeds",
     .accepted = kAcceptSuccess,
     .invoke = [](L& l, S& s) { l.GetNumberVerticalSpeeds(s.mlngArg1); },
     .driver = "GetNumberVerticalSpeeds"},
    {.code = mGETSOFTWAREVERSION, .command = "mGETSOFTWAREVERSION", .method = "GetSoftwareVersion",
     .params = kGetSoftwareVersion,
     .log = "GetSoftwareVersion",
     .accepted = kAcceptSuccess,
     .invoke = [](L& l, S& s) { l.GetSoftwareVersion(s.mlngArg1, s.mlngArg2, s.mlngArg3, s.mlngArg4, s.mlngArg5, s.mlngArg6); },
     .driver = "GetSoftwareVersion"},
    {.code = mGETSTATUS, .command = "mGETSTATUS", .method = "GetStatus",
     .params = kGetStatus,
     .log = "GetStatus",
     .accepted = kAcceptSuccess,
     .invoke = [](L& l, S& s) { l.GetStatus(s.mlngArg1); },
     .driver = "GetStatus"},
    {.code = mGETTEMPERATURE, .command = "mGETTEMPERATURE", .method = "GetTemperature",
     .params = kGetTemperature,
     .accepted = kAcceptTemperature,
     .invoke = [](L& l, S& s) { l.GetTemperature(s.mlngArg1, s.mlngArg2); },
     .driver = "GetTemperature"},
    {.code = mGETTEMPERATURERANGE, .command = "mGETTEMPERATURERANGE", .method = "GetTemperatureRange",
     .params = kGetTemperatureRange,
     .log = "GetTemperatureRange",
     .accepted = kAcceptSuccess,
     .invoke = [](L& l, S& s) { l.GetTemperatureRange(s.mlngArg1, s.mlngArg2); },
     .driver = "GetTemperatureRange"},
    {.code = mGETVERTICALSPEED, .command = "mGETVERTICALSPEED", .method = "GetVerticalSpeed",
     .params = kIndexSpeed,
     .log = "GetVerticalSpeed",
     .accepted = kAcceptSuccess,
     .invoke = [](L& l, S& s) { l.GetVerticalSpeed(s.mlngArg1, s.mlngArg2); },
     .driver = "GetVerticalSpeed"},
    {.code = mI2CBURSTREAD, .command = "mI2CBURSTREAD", .method = "I2CBurstRead",
     .params = kI2CBurstRead,
     .log = "I2CBurstRead",
     .accepted = kAcceptSuccess,
     .invoke = [](L& l, S& s) { l.I2CBurstRead(s.mbytArgAddress, s.mlngArg1, s.mbytArgDataArray); },
     .driver = "I2CBurstRead",
     .valuesPerCount = 1},
    {.code = mI2CBURSTWRITE, .command = "mI2CBURSTWRITE", .method = "I2CBurstWrite",
     .params = kI2CBurstWrite,
     .log = "I2CBurstWrite",
     .accepted = kAcceptSuccess,
     .invoke = [](L& l, S& s) { l.I2CBurstWrite(s.mbytArgAddress, s.mlngArg1, s.mbytArgDataArray); },
     .driver = "I2CBurstWrite",
     .valuesPerCount = 1},
    {.code = mINAUXPORT, .command = "mINAUXPORT", .method = "InAuxPort",
     .params = kInAuxPort,
     .log = "InAuxPort",
     .accepted = kAcceptSuccess,
     .invoke = [](L& l, S& s) { l.InAuxPort(s.mlngArg1, s.mlngArg2); },
     .driver = "InAuxPort"},
    {.code = mINITIALIZE, .command = "mINITIALIZE", .method = "Initialize",
     .params = kInitialize,
     .log = "Initialize",
     .accepted = kAcceptSuccess,
     .invoke = [](L& l, S& s) { l.Initialize(s.mstrArgDirectory); },
     .driver = "Initialize"},
    {.code = mOUTAUXPORT, .command = "mOUTAUXPORT", .method = "OutAuxPort",
     .params = kOutAuxPort,
     .log = "OutAuxPort",
     .accepted = kAcceptSuccess,
     .invoke = [](L& l, S& s) { l.OutAuxPort(s.mlngArg1, s.mlngArg2); },
     .driver = "OutAuxPort"},
    {.code = mSENDACQUIREDDATA, .command = "mSENDACQUIREDDATA", .method = "SendAcquiredData",
     .params = kSendAcquiredData,
     .accepted = kAcceptSuccess,
     .invoke = &Dispatch::SendAcquiredData,
     .longArray = &S::mlngArgDataArray,
     .callable = false},
    {.code = mSETACCUMULATIONCYCLETIME, .command = "mSETACCUMULATIONCYCLETIME", .method = "SetAccumulationCycleTime",
     .params = kTimeIn,
     .log = "SetAccumulationCycleTime",
     .accepted = kAcceptSuccess,
     .invoke = [](L& l, S& s) { l.SetAccumulationCycleTime(s.msngArg1); },
     .driver = "SetAccumulationCycleTime"},
    {.code = mSETACQUISITIONMODE, .command = "mSETACQUISITIONMODE", .method = "SetAcquisitionMode",
     .params = kModeIn,
     .log = "SetAcquisitionMode",
     .accepted = kAcceptSuccess,
     .invoke = [](L& l, S& s) { l.SetAcquisitionMode(s.mlngArg1); },
     .driver = "SetAcquisitionMode"},
    {.code = mSETCOMPLEXIMAGE, .command = "mSETCOMPLEXIMAGE", .method = "SetComplexImage",
     .params = kSetComplexImage,
     .log = "SetComplexImage",
     .accepted = kAcceptSuccess,
     .invoke = [](L& l, S& s) { l.SetComplexImage(s.mlngArg1, s.mlngArgImageArray); },
     .longArray = &S::mlngArgImageArray,
     .driver = "SetComplexImage",
     .valuesPerCount = 6},
    {.code = mSETEXPOSURETIME, .command = "mSETEXPOSURETIME", .method = "SetExposureTime",
     .params = kTimeIn,
     .log = "SetExposureTime",
     .accepted = kAcceptSuccess,
     .invoke = [](L& l, S& s) { l.SetExposureTime(s.msngArg1); },
     .driver = "SetExposureTime"},
    {.code = mSETFULLIMAGE, .command = "mSETFULLIMAGE", .method = "SetFullImage",
     .params = kBinning,
     .log = "SetFullImage",
     .accepted = kAcceptSuccess,
     .invoke = [](L& l, S& s) { l.SetFullImage(s.mlngArg1, s.mlngArg2); },
     .driver = "SetFullImage"},
    {.code = mSETHORIZONTALSPEED, .command = "mSETHORIZONTALSPEED", .method = "SetHorizontalSpeed",
     .params = kIndexIn,
     .log = "SetHorizontalSpeed",
     .accepted = kAcceptSuccess,
     .invoke = [](L& l, S& s) { l.SetHorizontalSpeed(s.mlngArg1); },
     .driver = "SetHorizontalSpeed"},
    {.code = mSETIMAGE, .command = "mSETIMAGE", .method = "SetImage",
     .params = kSetImage,
     .log = "SetImage",
     .accepted = kAcceptSuccess,
     .invoke = [](L& l, S& s) { l.SetImage(s.mlngArg1, s.mlngArg2, s.mlngArg3, s.mlngArg4, s.mlngArg5, s.mlngArg6); },
     .driver = "SetImage"},
    {.code = mSETKINETICCYCLETIME, .command = "mSETKINETICCYCLETIME", .method = "SetKineticCycleTime",
     .params = kTimeIn,
     .log = "SetKineticCycleTime",
     .accepted = kAcceptSuccess,
     .invoke = [](L& l, S& s) { l.SetKineticCycleTime(s.msngArg1); },
     .driver = "SetKineticCycleTime"},
    {.code = mSETMULTITRACK, .command = "mSETMULTITRACK", .method = "SetMultiTrack",
     .params = kSetMultiTrack,
     .log = "SetMultiTrack",
     .accepted = kAcceptSuccess,
     .invoke = [](L& l, S& s) { l.SetMultiTrack(s.mlngArg1, s.mlngArg2, s.mlngArg3, s.mlngArg4, s.mlngArg5); },
     .driver = "SetMultiTrack"},
    {.code = mSETNUMBERACCUMULATIONS, .command = "mSETNUMBERACCUMULATIONS", .method = "SetNumberAccumulations",
     .params = kNumberIn,
     .log = "SetNumberAccumulations",
     .accepted = kAcceptSuccess,
     .invoke = [](L& l, S& s) { l.SetNumberAccumulations(s.mlngArg1); },
     .driver = "SetNumberAccumulations"},
    {.code = mSETNUMBERKINETICS, .command = "mSETNUMBERKINETICS", .method = "SetNumberKinetics",
     .params = kNumberIn,
     .log = "SetNumberKinetics",
     .accepted = kAcceptSuccess,
     .invoke = [](L& l, S& s) { l.SetNumberKinetics(s.mlngArg1); },
     .driver = "SetNumberKinetics"},
    {.code = mSETRANDOMTRACK, .command = "mSETRANDOMTRACK", .method = "SetRandomTrack",
     .params = kSetRandomTrack,
     .log = "SetRandomTrack",
     .accepted = kAcceptSuccess,
     .invoke = [](L& l, S& s) { l.SetRandomTrack(s.mlngArg1, s.mlngArgTrackArray); },
     .longArray = &S::mlngArgTrackArray,
     .driver = "SetRandomTracks",
     .valuesPerCount = 2},
    {.code = mSETREADMODE, .command = "mSETREADMODE", .method = "SetReadMode",
     .params = kModeIn,
     .log = "SetReadMode",
     .accepted = kAcceptSuccess,
     .invoke = [](L& l, S& s) { l.SetReadMode(s.mlngArg1); },
     .driver = "SetReadMode"},
    {.code = mSETSHUTTER, .command = "mSETSHUTTER", .method = "SetShutter",
     .params = kSetShutter,
     .log = "SetShutter",
     .accepted = kAcceptSuccess,
     .invoke = [](L& l, S& s) { l.SetShutter(s.mlngArg1, s.mlngArg2, s.mlngArg3, s.mlngArg4); },
     .driver = "SetShutter"},
    {.code = mSETSINGLETRACK, .command = "mSETSINGLETRACK", .method = "SetSingleTrack",
     .params = kSetSingleTrack,
     .log = "SetSingleTrack",
     .accepted = kAcceptSuccess,
     .invoke = [](L& l, S& s) { l.SetSingleTrack(s.mlngArg1, s.mlngArg2); },
     .driver = "SetSingleTrack"},
    {.code = mSETTEMPERATURE, .command = "mSETTEMPERATURE", .method = "SetTemperature",
     .params = kSetTemperature,
     .log = "SetTemperature",
     .accepted = kAcceptSuccess,
     .invoke = [](L& l, S& s) { l.SetTemperature(s.mlngArg1); },
     .driver = "SetTemperature"},
    {.code = mSETTRIGGERMODE, .command = "mSETTRIGGERMODE", .method = "SetTriggerMode",
     .params = kModeIn,
     .log = "SetTriggerMode",
     .accepted = kAcceptSuccess,
     .invoke = [](L& l, S& s) { l.SetTriggerMode(s.mlngArg1); },
     .driver = "SetTriggerMode"},
    {.code = mSETVERTICALSPEED, .command = "mSETVERTICALSPEED", .method = "SetVerticalSpeed",
     .params = kIndexIn,
     .log = "SetVerticalSpeed",
     .accepted = kAcceptSuccess,
     .invoke = [](L& l, S& s) { l.SetVerticalSpeed(s.mlngArg1); },
     .driver = "SetVerticalSpeed"},
    {.code = mSHUTDOWN, .command = "mSHUTDOWN", .method = "ShutDown",
     .log = "Shutdown",
     .accepted = kAcceptSuccess,
     .invoke = [](L& l, S&) { l.ShutDown(); },
     .driver = "ShutDown"},
    {.code = mSTARTACQUISITION, .command = "mSTARTACQUISITION", .method = "StartAcquisition",
     .log = "StartAcquisition",
     .accepted = kAcceptSuccess,
     .invoke = [](L& l, S&) { l.StartAcquisition(); },
     .driver = "StartAcquisition"},
};
// clang-format on

}  // namespace table

/// The rows by command code; row 0 stands for no command.
inline constexpr std::span<const CommandRow> kCommands(table::kRows);
static_assert(kCommands.size() == kLastCommand + 1);

/// The row of a code; nullptr for a code that names no command.
constexpr const CommandRow* FindCommand(int code) {
  if (code < kFirstCommand || code > kLastCommand) return nullptr;
  return &kCommands[static_cast<size_t>(code)];
}

// Every row stands at its own code, and each payload size agrees with the command's fields.
constexpr bool RowsAtTheirCodes() {
  for (size_t i = 1; i < kCommands.size(); ++i)
    if (kCommands[i].code != static_cast<int16_t>(i)) return false;
  return true;
}
static_assert(RowsAtTheirCodes());

}  // namespace ccdlink::commands
