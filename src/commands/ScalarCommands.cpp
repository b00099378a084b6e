// The camera methods with scalar arguments: for each, its command, its driver call and its
// parameters in order. How each parameter travels is the command table's.

#include "ccdlink/CcdLink.h"
#include "commands/Command.h"

namespace ccdlink {

using commands::RunCommand;
using D = CameraDriver;

void CcdLink::AbortAcquisition() {
  // The command's row has one parameter, and ParametersMatch demands an argument for it, so the
  // status goes into a local that is then dropped. A client still learns of a failure, because
  // ClientCall raises any code the row does not accept.
  int32_t lngAbortStatus = 0;
  AbortAcquisition(lngAbortStatus);
}

void CcdLink::AbortAcquisition(int32_t& lngAbortStatus) {
  // The driver function takes no argument, so the lambda captures nothing. Only the shared steps
  // can fill the status, as the row directs.
  RunCommand<mABORTACQUISITION>(
      Commands(), [](D& drv) { return drv.AbortAcquisition(); }, lngAbortStatus);
}

void CcdLink::CoolerOFF() {
  // Without parameters the payload is zero bytes long, and the driver's code comes back as the
  // error return alone.
  RunCommand<mCOOLEROFF>(Commands(), [](D& drv) { return drv.CoolerOFF(); });
}

void CcdLink::CoolerOn() {
  // The method is spelled CoolerOn but the driver function CoolerON; the two names differ in case
  // and are not interchangeable.
  RunCommand<mCOOLERON>(Commands(), [](D& drv) { return drv.CoolerON(); });
}

void CcdLink::GetAcquisitionTimings(float& sglExposure, float& sglAccumulate, float& sglKinetic) {
  // The variables are listed twice: for the driver, which writes them through the pointers, and
  // for RunCommand, which packs them into the reply afterwards. Both lists must keep the row's
  // order, since swapping two floats would compile and deliver the values under the wrong names.
  RunCommand<mGETACQUISITIONTIMINGS>(
      Commands(), [&](D& drv) { return drv.GetAcquisitionTimings(&sglExposure, &sglAccumulate, &sglKinetic); },
      sglExposure, sglAccumulate, sglKinetic);
}

void CcdLink::GetDetector(int32_t& lngXPixels, int32_t& lngYPixels) {
  RunCommand<mGETDETECTOR>(
      Commands(), [&](D& drv) { return drv.GetDetector(&lngXPixels, &lngYPixels); }, lngXPixels, lngYPixels);
}

void CcdLink::GetHardwareVersion(int32_t& lngPCB, int32_t& lngFlex, int32_t& lngDummy1, int32_t& lngDummy2,
                                 int32_t& lngDummy3, int32_t& lngDummy4) {
  // Six is the most fields a request may have, because ServerTakeRequest has parameter codes for
  // six positions only.
  RunCommand<mGETHARDWAREVERSION>(
      Commands(),
      [&](D& drv) { return drv.GetHardwareVersion(&lngPCB, &lngFlex, &lngDummy1, &lngDummy2, &lngDummy3, &lngDummy4); },
      lngPCB, lngFlex, lngDummy1, lngDummy2, lngDummy3, lngDummy4);
}

void CcdLink::GetHorizontalSpeed(int32_t& lngIndex, int32_t& lngSpeed) {
  // The capture must be by reference. ServerTakeRequest overwrites lngIndex with the client's
  // value after the lambda is built and before it runs, so a captured copy would hold the old
  // index.
  RunCommand<mGETHORIZONTALSPEED>(
      Commands(), [&](D& drv) { return drv.GetHorizontalSpeed(lngIndex, &lngSpeed); }, lngIndex, lngSpeed);
}

void CcdLink::GetNumberHorizontalSpeeds(int32_t& lngNumber) {
  RunCommand<mGETNUMBERHORIZONTALSPEEDS>(
      Commands(), [&](D& drv) { return drv.GetNumberHorizontalSpeeds(&lngNumber); }, lngNumber);
}

void CcdLink::GetNumberVerticalSpeeds(int32_t& lngNumber) {
  RunCommand<mGETNUMBERVERTICALSPEEDS>(
      Commands(), [&](D& drv) { return drv.GetNumberVerticalSpeeds(&lngNumber); }, lngNumber);
}

void CcdLink::GetSoftwareVersion(int32_t& lngEprom, int32_t& lngCofFile, int32_t& lngVXDRev, int32_t& lngVXDVer,
                                 int32_t& lngDLLRev, int32_t& lngDLLVer) {
  RunCommand<mGETSOFTWAREVERSION>(
      Commands(),
      [&](D& drv) {
        // All six are int32_t, so only the order tells them apart; in both the VXD and the DLL
        // pair the revision precedes the version, as in PFN_GetSoftwareVersion.
        return drv.GetSoftwareVersion(&lngEprom, &lngCofFile, &lngVXDRev, &lngVXDVer, &lngDLLRev, &lngDLLVer);
      },
      lngEprom, lngCofFile, lngVXDRev, lngVXDVer, lngDLLRev, lngDLLVer);
}

void CcdLink::GetStatus(int32_t& lngStatus) {
  // Two results are kept apart here: the lambda's return value becomes the error return, while
  // lngStatus is ordinary data written by the driver.
  RunCommand<mGETSTATUS>(
      Commands(), [&](D& drv) { return drv.GetStatus(&lngStatus); }, lngStatus);
}

// The status takes the reply's error return in the client; the driver has no parameter for it.
void CcdLink::GetTemperature(int32_t& lngTemperature, int32_t& lngTempStatus) {
  // A status parameter takes no room in the payload. ClientCall sets it only once the code is
  // found in the row's accepted list; any other code is raised first and leaves both arguments as
  // they were.
  RunCommand<mGETTEMPERATURE>(
      Commands(), [&](D& drv) { return drv.GetTemperature(&lngTemperature); }, lngTemperature, lngTempStatus);
}

void CcdLink::GetTemperatureRange(int32_t& lngMinTemp, int32_t& lngMaxTemp) {
  RunCommand<mGETTEMPERATURERANGE>(
      Commands(), [&](D& drv) { return drv.GetTemperatureRange(&lngMinTemp, &lngMaxTemp); }, lngMinTemp, lngMaxTemp);
}

void CcdLink::GetVerticalSpeed(int32_t& lngIndex, int32_t& lngSpeed) {
  RunCommand<mGETVERTICALSPEED>(
      Commands(), [&](D& drv) { return drv.GetVerticalSpeed(lngIndex, &lngSpeed); }, lngIndex, lngSpeed);
}

void CcdLink::InAuxPort(int32_t& lngPort, int32_t& lngState) {
  // The port goes to the driver by value and the state by address, unlike OutAuxPort, which passes
  // both by value and so gets nothing back through them.
  RunCommand<mINAUXPORT>(
      Commands(), [&](D& drv) { return drv.InAuxPort(lngPort, &lngState); }, lngPort, lngState);
}

// The directory is neither sent nor used: the server initialises with its own Directory.
void CcdLink::Initialize(std::string& strDirectory) {
  // Bound to a name so that the lambda can capture the context and read the directory when it
  // runs, which happens in the server role only.
  commands::CommandContext& c = Commands();
  // strDirectory is passed just to satisfy the check against the row. Pack and Unpack copy four
  // raw bytes, so a string must never be given a travelling direction there.
  RunCommand<mINITIALIZE>(
      c, [&c](D& drv) { return drv.Initialize(c.mstrDirectory.c_str()); }, strDirectory);
}

void CcdLink::OutAuxPort(int32_t& lngPort, int32_t& lngState) {
  RunCommand<mOUTAUXPORT>(
      Commands(), [&](D& drv) { return drv.OutAuxPort(lngPort, lngState); }, lngPort, lngState);
}

void CcdLink::SetAccumulationCycleTime(float& sngTime) {
  RunCommand<mSETACCUMULATIONCYCLETIME>(
      Commands(), [&](D& drv) { return drv.SetAccumulationCycleTime(sngTime); }, sngTime);
}

void CcdLink::SetAcquisitionMode(int32_t& lngMode) {
  RunCommand<mSETACQUISITIONMODE>(
      Commands(), [&](D& drv) { return drv.SetAcquisitionMode(lngMode); }, lngMode);
}

void CcdLink::SetExposureTime(float& sngTime) {
  // A real crosses the link bit for bit, without rounding: 0.5 is 0x3F000000 and travels as the
  // bytes 00 00 00 3F.
  RunCommand<mSETEXPOSURETIME>(
      Commands(), [&](D& drv) { return drv.SetExposureTime(sngTime); }, sngTime);
}

void CcdLink::SetFullImage(int32_t& lngHBin, int32_t& lngVBin) {
  RunCommand<mSETFULLIMAGE>(
      Commands(), [&](D& drv) { return drv.SetFullImage(lngHBin, lngVBin); }, lngHBin, lngVBin);
}

void CcdLink::SetHorizontalSpeed(int32_t& lngIndex) {
  RunCommand<mSETHORIZONTALSPEED>(
      Commands(), [&](D& drv) { return drv.SetHorizontalSpeed(lngIndex); }, lngIndex);
}

void CcdLink::SetImage(int32_t& lngHBin, int32_t& lngVBin, int32_t& lngHStart, int32_t& lngHEnd, int32_t& lngVStart,
                       int32_t& lngVEnd) {
  // No limits or start and end order are checked here; the driver judges the values and its code
  // is sent back.
  RunCommand<mSETIMAGE>(
      Commands(), [&](D& drv) { return drv.SetImage(lngHBin, lngVBin, lngHStart, lngHEnd, lngVStart, lngVEnd); },
      lngHBin, lngVBin, lngHStart, lngHEnd, lngVStart, lngVEnd);
}

void CcdLink::SetKineticCycleTime(float& sngTime) {
  RunCommand<mSETKINETICCYCLETIME>(
      Commands(), [&](D& drv) { return drv.SetKineticCycleTime(sngTime); }, sngTime);
}

// All five travel in the request; the driver gets bottom and gap by reference, and the reply is
// zero, so a client keeps its own values.
void CcdLink::SetMultiTrack(int32_t& lngNumber, int32_t& lngHeight, int32_t& lngOffset, int32_t& lngBottom,
                            int32_t& lngGap) {
  // Five fields of 4 bytes make a payload of 20, at offsets 0, 4, 8, 12 and 16. If only 10 bytes
  // arrive, the third field would end at 12, so the request is answered with Parameter3Invalid and
  // the driver is not called.
  RunCommand<mSETMULTITRACK>(
      Commands(), [&](D& drv) { return drv.SetMultiTrack(lngNumber, lngHeight, lngOffset, &lngBottom, &lngGap); },
      lngNumber, lngHeight, lngOffset, lngBottom, lngGap);
}

void CcdLink::SetNumberAccumulations(int32_t& lngNumber) {
  RunCommand<mSETNUMBERACCUMULATIONS>(
      Commands(), [&](D& drv) { return drv.SetNumberAccumulations(lngNumber); }, lngNumber);
}

void CcdLink::SetNumberKinetics(int32_t& lngNumber) {
  RunCommand<mSETNUMBERKINETICS>(
      Commands(), [&](D& drv) { return drv.SetNumberKinetics(lngNumber); }, lngNumber);
}

void CcdLink::SetReadMode(int32_t& lngMode) {
  RunCommand<mSETREADMODE>(
      Commands(), [&](D& drv) { return drv.SetReadMode(lngMode); }, lngMode);
}

void CcdLink::SetShutter(int32_t& lngType, int32_t& lngMode, int32_t& lngClosingTime, int32_t& lngOpeningTime) {
  // The closing time comes before the opening time, in the driver call and in the row alike.
  RunCommand<mSETSHUTTER>(
      Commands(), [&](D& drv) { return drv.SetShutter(lngType, lngMode, lngClosingTime, lngOpeningTime); }, lngType,
      lngMode, lngClosingTime, lngOpeningTime);
}

void CcdLink::SetSingleTrack(int32_t& lngCenter, int32_t& lngHeight) {
  RunCommand<mSETSINGLETRACK>(
      Commands(), [&](D& drv) { return drv.SetSingleTrack(lngCenter, lngHeight); }, lngCenter, lngHeight);
}

void CcdLink::SetTemperature(int32_t& lngTemperature) {
  // Negative values survive the trip as two's complement: -60 travels as the bytes C4 FF FF FF.
  RunCommand<mSETTEMPERATURE>(
      Commands(), [&](D& drv) { return drv.SetTemperature(lngTemperature); }, lngTemperature);
}

void CcdLink::SetTriggerMode(int32_t& lngMode) {
  RunCommand<mSETTRIGGERMODE>(
      Commands(), [&](D& drv) { return drv.SetTriggerMode(lngMode); }, lngMode);
}

void CcdLink::SetVerticalSpeed(int32_t& lngIndex) {
  RunCommand<mSETVERTICALSPEED>(
      Commands(), [&](D& drv) { return drv.SetVerticalSpeed(lngIndex); }, lngIndex);
}

void CcdLink::ShutDown() {
  // Calls the driver function and nothing more: the link stays open and the context keeps its
  // driver, which the reply sent afterwards relies on for the link.
  RunCommand<mSHUTDOWN>(Commands(), [](D& drv) { return drv.ShutDown(); });
}

void CcdLink::StartAcquisition() {
  // The server replies when the driver function returns, so success reports that call's code and
  // carries no image data.
  RunCommand<mSTARTACQUISITION>(Commands(), [](D& drv) { return drv.StartAcquisition(); });
}

}  // namespace ccdlink
