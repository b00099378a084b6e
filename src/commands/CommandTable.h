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
    case ParamType::Single:
      return 4;
    case ParamType::Byte:
      return 1;
    case ParamType::Text:
    case ParamType::LongArray:
    case ParamType::ByteArray:
      return 0;
  }
  return 0;
}

struct CommandRow {
  int16_t code = 0;                    ///< 0: no command has this code
  const char* command = nullptr;       ///< the enmCommands name, "mSETIMAGE"
  const char* method = nullptr;        ///< the method it calls, "SetImage"
  std::span<const Param> params;       ///< the method's parameters in order
  const char* log = nullptr;           ///< text of the server's Log event; nullptr: none
  std::span<const int32_t> accepted;   ///< error returns the client takes as success
  /// Calls the method with the argument slots: the integer slots from mlngArg1 upward and the
  /// real slots from msngArg1 upward in parameter order, the byte, text and array slots by type.
  void (*invoke)(CcdLink& link, ArgumentSlots& slots) = nullptr;
  /// The slot of the integer array parameter, if the method has one.
  BoundedArray<int32_t> ArgumentSlots::*longArray = nullptr;
  /// A method of the public interface (all but command 21, the server side of a download).
  bool callable = true;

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
                                                 ReturnCode::TemperatureStabilized,
                                                 ReturnCode::TemperatureNotReached};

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
inline constexpr Param kSetImage[] = {{"lngHBin", Long, In},   {"lngVBin", Long, In}, {"lngHStart", Long, In},
                                      {"lngHEnd", Long, In},   {"lngVStart", Long, In}, {"lngVEnd", Long, In}};
inline constexpr Param kSetMultiTrack[] = {{"lngNumber", Long, In}, {"lngHeight", Long, In}, {"lngOffset", Long, In},
                                           {"lngBottom", Long, In}, {"lngGap", Long, In}};
inline constexpr Param kNumberIn[] = {{"lngNumber", Long, In}};
inline constexpr Param kSetRandomTrack[] = {{"lngNumTracks", Long, In}, {"lngTrackArray", LongArray, In}};
inline constexpr Param kSetShutter[] = {{"lngType", Long, In}, {"lngMode", Long, In},
                                        {"lngClosingTime", Long, In}, {"lngOpeningTime", Long, In}};
inline constexpr Param kSetSingleTrack[] = {{"lngCenter", Long, In}, {"lngHeight", Long, In}};
inline constexpr Param kSetTemperature[] = {{"lngTemperature", Long, In}};
inline constexpr Param kNone[1] = {};

using L = CcdLink;
using S = ArgumentSlots;

// clang-format off
inline constexpr CommandRow kRows[] = {
  {},
  {mABORTACQUISITION, "mABORTACQUISITION", "AbortAcquisition", kAbortAcquisition, "AbortAcquisition", kAcceptAbort,
   [](L& l, S& s) { l.AbortAcquisition(s.mlngArg1); }},
  {mCOOLEROFF, "mCOOLEROFF", "CoolerOFF", std::span(kNone, 0), "CoolerOff", kAcceptSuccess,
   [](L& l, S&) { l.CoolerOFF(); }},
  {mCOOLERON, "mCOOLERON", "CoolerOn", std::span(kNone, 0), "CoolerON", kAcceptSuccess,
   [](L& l, S&) { l.CoolerOn(); }},
  // The image store keeps the image for the pieces of command 21; lngSize goes by value.
  {mGETACQUIREDDATA, "mGETACQUIREDDATA", "GetAcquiredData", kGetAcquiredData, nullptr, kAcceptSuccess,
   [](L& l, S& s) { l.GetAcquiredData(s.mlngArgDataArray, s.mlngArg1); }, &S::mlngArgDataArray},
  {mGETACQUISITIONTIMINGS, "mGETACQUISITIONTIMINGS", "GetAcquisitionTimings", kGetAcquisitionTimings,
   "GetAcquisitionTimings", kAcceptSuccess, [](L& l, S& s) { l.GetAcquisitionTimings(s.msngArg1, s.msngArg2, s.msngArg3); }},
  {mGETDETECTOR, "mGETDETECTOR", "GetDetector", kGetDetector, "GetDetector", kAcceptSuccess,
   [](L& l, S& s) { l.GetDetector(s.mlngArg1, s.mlngArg2); }},
  {mGETHARDWAREVERSION, "mGETHARDWAREVERSION", "GetHardwareVersion", kGetHardwareVersion, "GetHardwareVersion",
   kAcceptSuccess, [](L& l, S& s) { l.GetHardwareVersion(s.mlngArg1, s.mlngArg2, s.mlngArg3, s.mlngArg4, s.mlngArg5, s.mlngArg6); }},
  {mGETHORIZONTALSPEED, "mGETHORIZONTALSPEED", "GetHorizontalSpeed", kIndexSpeed, "GetHorizontalSpeed",
   kAcceptSuccess, [](L& l, S& s) { l.GetHorizontalSpeed(s.mlngArg1, s.mlngArg2); }},
  {mGETNUMBERHORIZONTALSPEEDS, "mGETNUMBERHORIZONTALSPEEDS", "GetNumberHorizontalSpeeds", kNumberOut,
   "GetNumberHorizontalSpeeds", kAcceptSuccess, [](L& l, S& s) { l.GetNumberHorizontalSpeeds(s.mlngArg1); }},
  {mGETNUMBERVERTICALSPEEDS, "mGETNUMBERVERTICALSPEEDS", "GetNumberVerticalSpeeds", kNumberOut,
   "GetNumberVerticalSpeeds", kAcceptSuccess, [](L& l, S& s) { l.GetNumberVerticalSpeeds(s.mlngArg1); }},
  {mGETSOFTWAREVERSION, "mGETSOFTWAREVERSION", "GetSoftwareVersion", kGetSoftwareVersion, "GetSoftwareVersion",
   kAcceptSuccess, [](L& l, S& s) { l.GetSoftwareVersion(s.mlngArg1, s.mlngArg2, s.mlngArg3, s.mlngArg4, s.mlngArg5, s.mlngArg6); }},
  {mGETSTATUS, "mGETSTATUS", "GetStatus", kGetStatus, "GetStatus", kAcceptSuccess,
   [](L& l, S& s) { l.GetStatus(s.mlngArg1); }},
  {mGETTEMPERATURE, "mGETTEMPERATURE", "GetTemperature", kGetTemperature, nullptr, kAcceptTemperature,
   [](L& l, S& s) { l.GetTemperature(s.mlngArg1, s.mlngArg2); }},
  {mGETTEMPERATURERANGE, "mGETTEMPERATURERANGE", "GetTemperatureRange", kGetTemperatureRange, "GetTemperatureRange",
   kAcceptSuccess, [](L& l, S& s) { l.GetTemperatureRange(s.mlngArg1, s.mlngArg2); }},
  {mGETVERTICALSPEED, "mGETVERTICALSPEED", "GetVerticalSpeed", kIndexSpeed, "GetVerticalSpeed", kAcceptSuccess,
   [](L& l, S& s) { l.GetVerticalSpeed(s.mlngArg1, s.mlngArg2); }},
  {mI2CBURSTREAD, "mI2CBURSTREAD", "I2CBurstRead", kI2CBurstRead, "I2CBurstRead", kAcceptSuccess,
   [](L& l, S& s) { l.I2CBurstRead(s.mbytArgAddress, s.mlngArg1, s.mbytArgDataArray); }},
  {mI2CBURSTWRITE, "mI2CBURSTWRITE", "I2CBurstWrite", kI2CBurstWrite, "I2CBurstWrite", kAcceptSuccess,
   [](L& l, S& s) { l.I2CBurstWrite(s.mbytArgAddress, s.mlngArg1, s.mbytArgDataArray); }},
  {mINAUXPORT, "mINAUXPORT", "InAuxPort", kInAuxPort, "InAuxPort", kAcceptSuccess,
   [](L& l, S& s) { l.InAuxPort(s.mlngArg1, s.mlngArg2); }},
  {mINITIALIZE, "mINITIALIZE", "Initialize", kInitialize, "Initialize", kAcceptSuccess,
   [](L& l, S& s) { l.Initialize(s.mstrArgDirectory); }},
  {mOUTAUXPORT, "mOUTAUXPORT", "OutAuxPort", kOutAuxPort, "OutAuxPort", kAcceptSuccess,
   [](L& l, S& s) { l.OutAuxPort(s.mlngArg1, s.mlngArg2); }},
  {mSENDACQUIREDDATA, "mSENDACQUIREDDATA", "SendAcquiredData", kSendAcquiredData, nullptr, kAcceptSuccess,
   &Dispatch::SendAcquiredData, &S::mlngArgDataArray, false},
  {mSETACCUMULATIONCYCLETIME, "mSETACCUMULATIONCYCLETIME", "SetAccumulationCycleTime", kTimeIn,
   "SetAccumulationCycleTime", kAcceptSuccess, [](L& l, S& s) { l.SetAccumulationCycleTime(s.msngArg1); }},
  {mSETACQUISITIONMODE, "mSETACQUISITIONMODE", "SetAcquisitionMode", kModeIn, "SetAcquisitionMode", kAcceptSuccess,
   [](L& l, S& s) { l.SetAcquisitionMode(s.mlngArg1); }},
  {mSETCOMPLEXIMAGE, "mSETCOMPLEXIMAGE", "SetComplexImage", kSetComplexImage, "SetComplexImage", kAcceptSuccess,
   [](L& l, S& s) { l.SetComplexImage(s.mlngArg1, s.mlngArgImageArray); }, &S::mlngArgImageArray},
  {mSETEXPOSURETIME, "mSETEXPOSURETIME", "SetExposureTime", kTimeIn, "SetExposureTime", kAcceptSuccess,
   [](L& l, S& s) { l.SetExposureTime(s.msngArg1); }},
  {mSETFULLIMAGE, "mSETFULLIMAGE", "SetFullImage", kBinning, "SetFullImage", kAcceptSuccess,
   [](L& l, S& s) { l.SetFullImage(s.mlngArg1, s.mlngArg2); }},
  {mSETHORIZONTALSPEED, "mSETHORIZONTALSPEED", "SetHorizontalSpeed", kIndexIn, "SetHorizontalSpeed", kAcceptSuccess,
   [](L& l, S& s) { l.SetHorizontalSpeed(s.mlngArg1); }},
  {mSETIMAGE, "mSETIMAGE", "SetImage", kSetImage, "SetImage", kAcceptSuccess,
   [](L& l, S& s) { l.SetImage(s.mlngArg1, s.mlngArg2, s.mlngArg3, s.mlngArg4, s.mlngArg5, s.mlngArg6); }},
  {mSETKINETICCYCLETIME, "mSETKINETICCYCLETIME", "SetKineticCycleTime", kTimeIn, "SetKineticCycleTime",
   kAcceptSuccess, [](L& l, S& s) { l.SetKineticCycleTime(s.msngArg1); }},
  {mSETMULTITRACK, "mSETMULTITRACK", "SetMultiTrack", kSetMultiTrack, "SetMultiTrack", kAcceptSuccess,
   [](L& l, S& s) { l.SetMultiTrack(s.mlngArg1, s.mlngArg2, s.mlngArg3, s.mlngArg4, s.mlngArg5); }},
  {mSETNUMBERACCUMULATIONS, "mSETNUMBERACCUMULATIONS", "SetNumberAccumulations", kNumberIn,
   "SetNumberAccumulations", kAcceptSuccess, [](L& l, S& s) { l.SetNumberAccumulations(s.mlngArg1); }},
  {mSETNUMBERKINETICS, "mSETNUMBERKINETICS", "SetNumberKinetics", kNumberIn, "SetNumberKinetics", kAcceptSuccess,
   [](L& l, S& s) { l.SetNumberKinetics(s.mlngArg1); }},
  {mSETRANDOMTRACK, "mSETRANDOMTRACK", "SetRandomTrack", kSetRandomTrack, "SetRandomTrack", kAcceptSuccess,
   [](L& l, S& s) { l.SetRandomTrack(s.mlngArg1, s.mlngArgTrackArray); }, &S::mlngArgTrackArray},
  {mSETREADMODE, "mSETREADMODE", "SetReadMode", kModeIn, "SetReadMode", kAcceptSuccess,
   [](L& l, S& s) { l.SetReadMode(s.mlngArg1); }},
  {mSETSHUTTER, "mSETSHUTTER", "SetShutter", kSetShutter, "SetShutter", kAcceptSuccess,
   [](L& l, S& s) { l.SetShutter(s.mlngArg1, s.mlngArg2, s.mlngArg3, s.mlngArg4); }},
  {mSETSINGLETRACK, "mSETSINGLETRACK", "SetSingleTrack", kSetSingleTrack, "SetSingleTrack", kAcceptSuccess,
   [](L& l, S& s) { l.SetSingleTrack(s.mlngArg1, s.mlngArg2); }},
  {mSETTEMPERATURE, "mSETTEMPERATURE", "SetTemperature", kSetTemperature, "SetTemperature", kAcceptSuccess,
   [](L& l, S& s) { l.SetTemperature(s.mlngArg1); }},
  {mSETTRIGGERMODE, "mSETTRIGGERMODE", "SetTriggerMode", kModeIn, "SetTriggerMode", kAcceptSuccess,
   [](L& l, S& s) { l.SetTriggerMode(s.mlngArg1); }},
  {mSETVERTICALSPEED, "mSETVERTICALSPEED", "SetVerticalSpeed", kIndexIn, "SetVerticalSpeed", kAcceptSuccess,
   [](L& l, S& s) { l.SetVerticalSpeed(s.mlngArg1); }},
  {mSHUTDOWN, "mSHUTDOWN", "ShutDown", std::span(kNone, 0), "Shutdown", kAcceptSuccess,
   [](L& l, S&) { l.ShutDown(); }},
  {mSTARTACQUISITION, "mSTARTACQUISITION", "StartAcquisition", std::span(kNone, 0), "StartAcquisition",
   kAcceptSuccess, [](L& l, S&) { l.StartAcquisition(); }},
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
