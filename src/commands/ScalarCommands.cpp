// The camera methods with scalar arguments: the command table, and for each method its row,
// its fields in parameter order and its driver call.

#include "ccdlink/CcdLink.h"
#include "commands/Command.h"

namespace ccdlink {
namespace {

using commands::CommandRow;
using commands::In;
using commands::kAcceptAbort;
using commands::kAcceptSuccess;
using commands::kAcceptTemperature;
using commands::Out;
using commands::RunCommand;
using commands::Status;
using D = CameraDriver;

// code, payload size N, Log text (nullptr: none), accepted error returns.
constexpr CommandRow kAbortAcquisition{mABORTACQUISITION, 0, "AbortAcquisition", kAcceptAbort};
constexpr CommandRow kCoolerOFF{mCOOLEROFF, 0, "CoolerOff", kAcceptSuccess};
constexpr CommandRow kCoolerOn{mCOOLERON, 0, "CoolerON", kAcceptSuccess};
constexpr CommandRow kGetAcquisitionTimings{mGETACQUISITIONTIMINGS, 12, "GetAcquisitionTimings", kAcceptSuccess};
constexpr CommandRow kGetDetector{mGETDETECTOR, 8, "GetDetector", kAcceptSuccess};
constexpr CommandRow kGetHardwareVersion{mGETHARDWAREVERSION, 24, "GetHardwareVersion", kAcceptSuccess};
constexpr CommandRow kGetHorizontalSpeed{mGETHORIZONTALSPEED, 8, "GetHorizontalSpeed", kAcceptSuccess};
constexpr CommandRow kGetNumberHorizontalSpeeds{mGETNUMBERHORIZONTALSPEEDS, 4, "GetNumberHorizontalSpeeds", kAcceptSuccess};
constexpr CommandRow kGetNumberVerticalSpeeds{mGETNUMBERVERTICALSPEEDS, 4, "GetNumberVerticalSpeeds", kAcceptSuccess};
constexpr CommandRow kGetSoftwareVersion{mGETSOFTWAREVERSION, 24, "GetSoftwareVersion", kAcceptSuccess};
constexpr CommandRow kGetStatus{mGETSTATUS, 4, "GetStatus", kAcceptSuccess};
constexpr CommandRow kGetTemperature{mGETTEMPERATURE, 4, nullptr, kAcceptTemperature};
constexpr CommandRow kGetTemperatureRange{mGETTEMPERATURERANGE, 8, "GetTemperatureRange", kAcceptSuccess};
constexpr CommandRow kGetVerticalSpeed{mGETVERTICALSPEED, 8, "GetVerticalSpeed", kAcceptSuccess};
constexpr CommandRow kInAuxPort{mINAUXPORT, 8, "InAuxPort", kAcceptSuccess};
constexpr CommandRow kInitialize{mINITIALIZE, 0, "Initialize", kAcceptSuccess};
constexpr CommandRow kOutAuxPort{mOUTAUXPORT, 8, "OutAuxPort", kAcceptSuccess};
constexpr CommandRow kSetAccumulationCycleTime{mSETACCUMULATIONCYCLETIME, 4, "SetAccumulationCycleTime", kAcceptSuccess};
constexpr CommandRow kSetAcquisitionMode{mSETACQUISITIONMODE, 4, "SetAcquisitionMode", kAcceptSuccess};
constexpr CommandRow kSetExposureTime{mSETEXPOSURETIME, 4, "SetExposureTime", kAcceptSuccess};
constexpr CommandRow kSetFullImage{mSETFULLIMAGE, 8, "SetFullImage", kAcceptSuccess};
constexpr CommandRow kSetHorizontalSpeed{mSETHORIZONTALSPEED, 4, "SetHorizontalSpeed", kAcceptSuccess};
constexpr CommandRow kSetImage{mSETIMAGE, 24, "SetImage", kAcceptSuccess};
constexpr CommandRow kSetKineticCycleTime{mSETKINETICCYCLETIME, 4, "SetKineticCycleTime", kAcceptSuccess};
constexpr CommandRow kSetMultiTrack{mSETMULTITRACK, 20, "SetMultiTrack", kAcceptSuccess};
constexpr CommandRow kSetNumberAccumulations{mSETNUMBERACCUMULATIONS, 4, "SetNumberAccumulations", kAcceptSuccess};
constexpr CommandRow kSetNumberKinetics{mSETNUMBERKINETICS, 4, "SetNumberKinetics", kAcceptSuccess};
constexpr CommandRow kSetReadMode{mSETREADMODE, 4, "SetReadMode", kAcceptSuccess};
constexpr CommandRow kSetShutter{mSETSHUTTER, 16, "SetShutter", kAcceptSuccess};
constexpr CommandRow kSetSingleTrack{mSETSINGLETRACK, 8, "SetSingleTrack", kAcceptSuccess};
constexpr CommandRow kSetTemperature{mSETTEMPERATURE, 4, "SetTemperature", kAcceptSuccess};
constexpr CommandRow kSetTriggerMode{mSETTRIGGERMODE, 4, "SetTriggerMode", kAcceptSuccess};
constexpr CommandRow kSetVerticalSpeed{mSETVERTICALSPEED, 4, "SetVerticalSpeed", kAcceptSuccess};
constexpr CommandRow kShutDown{mSHUTDOWN, 0, "Shutdown", kAcceptSuccess};
constexpr CommandRow kStartAcquisition{mSTARTACQUISITION, 0, "StartAcquisition", kAcceptSuccess};

}  // namespace

void CcdLink::AbortAcquisition() {
  int32_t lngAbortStatus = 0;
  AbortAcquisition(lngAbortStatus);
}

// The status travels in no payload: the client gives it the reply's error return.
void CcdLink::AbortAcquisition(int32_t& lngAbortStatus) {
  RunCommand(*d, kAbortAcquisition, {Status(lngAbortStatus)}, [](D& drv) { return drv.AbortAcquisition(); });
}

void CcdLink::CoolerOFF() {
  RunCommand(*d, kCoolerOFF, {}, [](D& drv) { return drv.CoolerOFF(); });
}

void CcdLink::CoolerOn() {
  RunCommand(*d, kCoolerOn, {}, [](D& drv) { return drv.CoolerON(); });
}

void CcdLink::GetAcquisitionTimings(float& sglExposure, float& sglAccumulate, float& sglKinetic) {
  RunCommand(*d, kGetAcquisitionTimings, {Out(sglExposure), Out(sglAccumulate), Out(sglKinetic)},
             [&](D& drv) { return drv.GetAcquisitionTimings(&sglExposure, &sglAccumulate, &sglKinetic); });
}

void CcdLink::GetDetector(int32_t& lngXPixels, int32_t& lngYPixels) {
  RunCommand(*d, kGetDetector, {Out(lngXPixels), Out(lngYPixels)},
             [&](D& drv) { return drv.GetDetector(&lngXPixels, &lngYPixels); });
}

void CcdLink::GetHardwareVersion(int32_t& lngPCB, int32_t& lngFlex, int32_t& lngDummy1, int32_t& lngDummy2,
                                 int32_t& lngDummy3, int32_t& lngDummy4) {
  RunCommand(*d, kGetHardwareVersion,
             {Out(lngPCB), Out(lngFlex), Out(lngDummy1), Out(lngDummy2), Out(lngDummy3), Out(lngDummy4)}, [&](D& drv) {
               return drv.GetHardwareVersion(&lngPCB, &lngFlex, &lngDummy1, &lngDummy2, &lngDummy3, &lngDummy4);
             });
}

void CcdLink::GetHorizontalSpeed(int32_t& lngIndex, int32_t& lngSpeed) {
  RunCommand(*d, kGetHorizontalSpeed, {In(lngIndex), Out(lngSpeed)},
             [&](D& drv) { return drv.GetHorizontalSpeed(lngIndex, &lngSpeed); });
}

void CcdLink::GetNumberHorizontalSpeeds(int32_t& lngNumber) {
  RunCommand(*d, kGetNumberHorizontalSpeeds, {Out(lngNumber)},
             [&](D& drv) { return drv.GetNumberHorizontalSpeeds(&lngNumber); });
}

void CcdLink::GetNumberVerticalSpeeds(int32_t& lngNumber) {
  RunCommand(*d, kGetNumberVerticalSpeeds, {Out(lngNumber)},
             [&](D& drv) { return drv.GetNumberVerticalSpeeds(&lngNumber); });
}

void CcdLink::GetSoftwareVersion(int32_t& lngEprom, int32_t& lngCofFile, int32_t& lngVXDRev, int32_t& lngVXDVer,
                                 int32_t& lngDLLRev, int32_t& lngDLLVer) {
  RunCommand(*d, kGetSoftwareVersion,
             {Out(lngEprom), Out(lngCofFile), Out(lngVXDRev), Out(lngVXDVer), Out(lngDLLRev), Out(lngDLLVer)},
             [&](D& drv) {
               return drv.GetSoftwareVersion(&lngEprom, &lngCofFile, &lngVXDRev, &lngVXDVer, &lngDLLRev, &lngDLLVer);
             });
}

void CcdLink::GetStatus(int32_t& lngStatus) {
  RunCommand(*d, kGetStatus, {Out(lngStatus)}, [&](D& drv) { return drv.GetStatus(&lngStatus); });
}

void CcdLink::GetTemperature(int32_t& lngTemperature, int32_t& lngTempStatus) {
  RunCommand(*d, kGetTemperature, {Out(lngTemperature), Status(lngTempStatus)},
             [&](D& drv) { return drv.GetTemperature(&lngTemperature); });
}

void CcdLink::GetTemperatureRange(int32_t& lngMinTemp, int32_t& lngMaxTemp) {
  RunCommand(*d, kGetTemperatureRange, {Out(lngMinTemp), Out(lngMaxTemp)},
             [&](D& drv) { return drv.GetTemperatureRange(&lngMinTemp, &lngMaxTemp); });
}

void CcdLink::GetVerticalSpeed(int32_t& lngIndex, int32_t& lngSpeed) {
  RunCommand(*d, kGetVerticalSpeed, {In(lngIndex), Out(lngSpeed)},
             [&](D& drv) { return drv.GetVerticalSpeed(lngIndex, &lngSpeed); });
}

void CcdLink::InAuxPort(int32_t& lngPort, int32_t& lngState) {
  RunCommand(*d, kInAuxPort, {In(lngPort), Out(lngState)}, [&](D& drv) { return drv.InAuxPort(lngPort, &lngState); });
}

// The directory is neither sent nor used: the server initialises with its own Directory.
void CcdLink::Initialize(std::string& strDirectory) {
  (void)strDirectory;
  RunCommand(*d, kInitialize, {}, [this](D& drv) { return drv.Initialize(d->mstrDirectory.c_str()); });
}

void CcdLink::OutAuxPort(int32_t& lngPort, int32_t& lngState) {
  RunCommand(*d, kOutAuxPort, {In(lngPort), In(lngState)}, [&](D& drv) { return drv.OutAuxPort(lngPort, lngState); });
}

void CcdLink::SetAccumulationCycleTime(float& sngTime) {
  RunCommand(*d, kSetAccumulationCycleTime, {In(sngTime)}, [&](D& drv) { return drv.SetAccumulationCycleTime(sngTime); });
}

void CcdLink::SetAcquisitionMode(int32_t& lngMode) {
  RunCommand(*d, kSetAcquisitionMode, {In(lngMode)}, [&](D& drv) { return drv.SetAcquisitionMode(lngMode); });
}

void CcdLink::SetExposureTime(float& sngTime) {
  RunCommand(*d, kSetExposureTime, {In(sngTime)}, [&](D& drv) { return drv.SetExposureTime(sngTime); });
}

void CcdLink::SetFullImage(int32_t& lngHBin, int32_t& lngVBin) {
  RunCommand(*d, kSetFullImage, {In(lngHBin), In(lngVBin)}, [&](D& drv) { return drv.SetFullImage(lngHBin, lngVBin); });
}

void CcdLink::SetHorizontalSpeed(int32_t& lngIndex) {
  RunCommand(*d, kSetHorizontalSpeed, {In(lngIndex)}, [&](D& drv) { return drv.SetHorizontalSpeed(lngIndex); });
}

void CcdLink::SetImage(int32_t& lngHBin, int32_t& lngVBin, int32_t& lngHStart, int32_t& lngHEnd, int32_t& lngVStart,
                       int32_t& lngVEnd) {
  RunCommand(*d, kSetImage, {In(lngHBin), In(lngVBin), In(lngHStart), In(lngHEnd), In(lngVStart), In(lngVEnd)},
             [&](D& drv) { return drv.SetImage(lngHBin, lngVBin, lngHStart, lngHEnd, lngVStart, lngVEnd); });
}

void CcdLink::SetKineticCycleTime(float& sngTime) {
  RunCommand(*d, kSetKineticCycleTime, {In(sngTime)}, [&](D& drv) { return drv.SetKineticCycleTime(sngTime); });
}

// All five travel in the request; the driver gets bottom and gap by reference, and the reply is
// zero, so a client keeps its own values.
void CcdLink::SetMultiTrack(int32_t& lngNumber, int32_t& lngHeight, int32_t& lngOffset, int32_t& lngBottom,
                            int32_t& lngGap) {
  RunCommand(*d, kSetMultiTrack, {In(lngNumber), In(lngHeight), In(lngOffset), In(lngBottom), In(lngGap)},
             [&](D& drv) { return drv.SetMultiTrack(lngNumber, lngHeight, lngOffset, &lngBottom, &lngGap); });
}

void CcdLink::SetNumberAccumulations(int32_t& lngNumber) {
  RunCommand(*d, kSetNumberAccumulations, {In(lngNumber)}, [&](D& drv) { return drv.SetNumberAccumulations(lngNumber); });
}

void CcdLink::SetNumberKinetics(int32_t& lngNumber) {
  RunCommand(*d, kSetNumberKinetics, {In(lngNumber)}, [&](D& drv) { return drv.SetNumberKinetics(lngNumber); });
}

void CcdLink::SetReadMode(int32_t& lngMode) {
  RunCommand(*d, kSetReadMode, {In(lngMode)}, [&](D& drv) { return drv.SetReadMode(lngMode); });
}

void CcdLink::SetShutter(int32_t& lngType, int32_t& lngMode, int32_t& lngClosingTime, int32_t& lngOpeningTime) {
  RunCommand(*d, kSetShutter, {In(lngType), In(lngMode), In(lngClosingTime), In(lngOpeningTime)},
             [&](D& drv) { return drv.SetShutter(lngType, lngMode, lngClosingTime, lngOpeningTime); });
}

void CcdLink::SetSingleTrack(int32_t& lngCenter, int32_t& lngHeight) {
  RunCommand(*d, kSetSingleTrack, {In(lngCenter), In(lngHeight)},
             [&](D& drv) { return drv.SetSingleTrack(lngCenter, lngHeight); });
}

void CcdLink::SetTemperature(int32_t& lngTemperature) {
  RunCommand(*d, kSetTemperature, {In(lngTemperature)}, [&](D& drv) { return drv.SetTemperature(lngTemperature); });
}

void CcdLink::SetTriggerMode(int32_t& lngMode) {
  RunCommand(*d, kSetTriggerMode, {In(lngMode)}, [&](D& drv) { return drv.SetTriggerMode(lngMode); });
}

void CcdLink::SetVerticalSpeed(int32_t& lngIndex) {
  RunCommand(*d, kSetVerticalSpeed, {In(lngIndex)}, [&](D& drv) { return drv.SetVerticalSpeed(lngIndex); });
}

void CcdLink::ShutDown() {
  RunCommand(*d, kShutDown, {}, [](D& drv) { return drv.ShutDown(); });
}

void CcdLink::StartAcquisition() {
  RunCommand(*d, kStartAcquisition, {}, [](D& drv) { return drv.StartAcquisition(); });
}

}  // namespace ccdlink
