// Server mode: initialise the camera, listen, take one client at a time and dispatch each of
// its requests to the camera method that its command code names.

#include <array>
#include <exception>

#include "commands/Command.h"
#include "errors/Errors.h"
#include "link/CcdLinkImpl.h"

namespace ccdlink {
namespace {

using Dispatch = void (*)(CcdLinkImpl&);

// Command code -> the method it calls, with the argument slots in parameter order. A code
// without an entry calls nothing and is not answered.
constexpr std::array<Dispatch, kLastCommand + 1> MakeDispatchTable() {
  // The empty braces set every entry to null, which is what ServeRequests tests for; a command
  // left out below is therefore ignored rather than called through a wild pointer.
  std::array<Dispatch, kLastCommand + 1> t{};
  t[mABORTACQUISITION] = [](CcdLinkImpl& d) { d.self.AbortAcquisition(d.mlngArg1); };
  t[mCOOLEROFF] = [](CcdLinkImpl& d) { d.self.CoolerOFF(); };
  t[mCOOLERON] = [](CcdLinkImpl& d) { d.self.CoolerOn(); };
  // The image store mlngArgDataArray keeps the image from command 4 for the pieces of command
  // 21; mlngArg1 goes to GetAcquiredData by value.
  t[mGETACQUIREDDATA] = [](CcdLinkImpl& d) { d.self.GetAcquiredData(d.mlngArgDataArray, d.mlngArg1); };
  t[mGETACQUISITIONTIMINGS] = [](CcdLinkImpl& d) { d.self.GetAcquisitionTimings(d.msngArg1, d.msngArg2, d.msngArg3); };
  t[mGETDETECTOR] = [](CcdLinkImpl& d) { d.self.GetDetector(d.mlngArg1, d.mlngArg2); };
  t[mGETHARDWAREVERSION] = [](CcdLinkImpl& d) {
    d.self.GetHardwareVersion(d.mlngArg1, d.mlngArg2, d.mlngArg3, d.mlngArg4, d.mlngArg5, d.mlngArg6);
  };
  t[mGETHORIZONTALSPEED] = [](CcdLinkImpl& d) { d.self.GetHorizontalSpeed(d.mlngArg1, d.mlngArg2); };
  t[mGETNUMBERHORIZONTALSPEEDS] = [](CcdLinkImpl& d) { d.self.GetNumberHorizontalSpeeds(d.mlngArg1); };
  t[mGETNUMBERVERTICALSPEEDS] = [](CcdLinkImpl& d) { d.self.GetNumberVerticalSpeeds(d.mlngArg1); };
  t[mGETSOFTWAREVERSION] = [](CcdLinkImpl& d) {
    d.self.GetSoftwareVersion(d.mlngArg1, d.mlngArg2, d.mlngArg3, d.mlngArg4, d.mlngArg5, d.mlngArg6);
  };
  t[mGETSTATUS] = [](CcdLinkImpl& d) { d.self.GetStatus(d.mlngArg1); };
  t[mGETTEMPERATURE] = [](CcdLinkImpl& d) { d.self.GetTemperature(d.mlngArg1, d.mlngArg2); };
  t[mGETTEMPERATURERANGE] = [](CcdLinkImpl& d) { d.self.GetTemperatureRange(d.mlngArg1, d.mlngArg2); };
  t[mGETVERTICALSPEED] = [](CcdLinkImpl& d) { d.self.GetVerticalSpeed(d.mlngArg1, d.mlngArg2); };
  t[mI2CBURSTREAD] = [](CcdLinkImpl& d) { d.self.I2CBurstRead(d.mbytArgAddress, d.mlngArg1, d.mbytArgDataArray); };
  t[mI2CBURSTWRITE] = [](CcdLinkImpl& d) { d.self.I2CBurstWrite(d.mbytArgAddress, d.mlngArg1, d.mbytArgDataArray); };
  t[mINAUXPORT] = [](CcdLinkImpl& d) { d.self.InAuxPort(d.mlngArg1, d.mlngArg2); };
  t[mINITIALIZE] = [](CcdLinkImpl& d) { d.self.Initialize(d.mstrArgDirectory); };
  t[mOUTAUXPORT] = [](CcdLinkImpl& d) { d.self.OutAuxPort(d.mlngArg1, d.mlngArg2); };
  // Calls the core itself, where the other entries go through self, and passes the same array that
  // command 4 was given.
  t[mSENDACQUIREDDATA] = [](CcdLinkImpl& d) { d.SendAcquiredData(d.mlngArg1, d.mlngArg2, d.mlngArgDataArray); };
  t[mSETACCUMULATIONCYCLETIME] = [](CcdLinkImpl& d) { d.self.SetAccumulationCycleTime(d.msngArg1); };
  t[mSETACQUISITIONMODE] = [](CcdLinkImpl& d) { d.self.SetAcquisitionMode(d.mlngArg1); };
  // Takes its values from mlngArgImageArray, not from mlngArgDataArray, which holds the image for
  // command 21.
  t[mSETCOMPLEXIMAGE] = [](CcdLinkImpl& d) { d.self.SetComplexImage(d.mlngArg1, d.mlngArgImageArray); };
  t[mSETEXPOSURETIME] = [](CcdLinkImpl& d) { d.self.SetExposureTime(d.msngArg1); };
  t[mSETFULLIMAGE] = [](CcdLinkImpl& d) { d.self.SetFullImage(d.mlngArg1, d.mlngArg2); };
  t[mSETHORIZONTALSPEED] = [](CcdLinkImpl& d) { d.self.SetHorizontalSpeed(d.mlngArg1); };
  t[mSETIMAGE] = [](CcdLinkImpl& d) {
    d.self.SetImage(d.mlngArg1, d.mlngArg2, d.mlngArg3, d.mlngArg4, d.mlngArg5, d.mlngArg6);
  };
  t[mSETKINETICCYCLETIME] = [](CcdLinkImpl& d) { d.self.SetKineticCycleTime(d.msngArg1); };
  t[mSETMULTITRACK] = [](CcdLinkImpl& d) {
    d.self.SetMultiTrack(d.mlngArg1, d.mlngArg2, d.mlngArg3, d.mlngArg4, d.mlngArg5);
  };
  t[mSETNUMBERACCUMULATIONS] = [](CcdLinkImpl& d) { d.self.SetNumberAccumulations(d.mlngArg1); };
  t[mSETNUMBERKINETICS] = [](CcdLinkImpl& d) { d.self.SetNumberKinetics(d.mlngArg1); };
  t[mSETRANDOMTRACK] = [](CcdLinkImpl& d) { d.self.SetRandomTrack(d.mlngArg1, d.mlngArgTrackArray); };
  t[mSETREADMODE] = [](CcdLinkImpl& d) { d.self.SetReadMode(d.mlngArg1); };
  t[mSETSHUTTER] = [](CcdLinkImpl& d) { d.self.SetShutter(d.mlngArg1, d.mlngArg2, d.mlngArg3, d.mlngArg4); };
  t[mSETSINGLETRACK] = [](CcdLinkImpl& d) { d.self.SetSingleTrack(d.mlngArg1, d.mlngArg2); };
  t[mSETTEMPERATURE] = [](CcdLinkImpl& d) { d.self.SetTemperature(d.mlngArg1); };
  t[mSETTRIGGERMODE] = [](CcdLinkImpl& d) { d.self.SetTriggerMode(d.mlngArg1); };
  t[mSETVERTICALSPEED] = [](CcdLinkImpl& d) { d.self.SetVerticalSpeed(d.mlngArg1); };
  t[mSHUTDOWN] = [](CcdLinkImpl& d) { d.self.ShutDown(); };
  t[mSTARTACQUISITION] = [](CcdLinkImpl& d) { d.self.StartAcquisition(); };
  return t;
}

// Built at compile time: an index beyond kLastCommand in MakeDispatchTable stops the build instead
// of writing outside the array.
constexpr std::array<Dispatch, kLastCommand + 1> kDispatch = MakeDispatchTable();

// Once listening has begun no failure ends serving: the failing step is skipped.
template <class Step>
void Tolerant(Step&& step) {
  // A step that throws ends at that point, and what it changed before stays changed. Only
  // exceptions derived from std::exception are swallowed; others still leave Serve.
  try {
    step();
  } catch (const std::exception&) {
  }
}

}  // namespace

// Handles at most one request per call, and Serve calls it again while the client stays connected.
// It returns without dispatching when the connection ends or a stop is asked for. What a camera
// method throws passes through to the Tolerant around the call in Serve.
void CcdLinkImpl::ServeRequests() {
  // 1.
  RaiseIdle();
  // 2.
  do {
    // The pump runs once even if a request is already pending, so a lost connection or a stop that
    // shows up here is noticed before that request is carried out.
    pump->DoEvents();
    if (mblnConnected == kFalse || stopServing) return;
  } while (mblnRequestPending == kFalse);
  // 3-4.
  mblnRequestPending = kFalse;
  // The pending flag is already down at this point. If RaiseBusy or the camera method throws, the
  // same request is not run a second time, and a request flagged while the method runs is kept for
  // the next call.
  RaiseBusy();
  // 5.
  const int16_t code = mtypReceiveHead.intCommand;
  // The code comes from the received frame and is signed, so both ends are tested before it
  // becomes an index: -1 cast to size_t would be an enormous one.
  if (code >= 0 && code <= kLastCommand && kDispatch[static_cast<size_t>(code)] != nullptr) {
    kDispatch[static_cast<size_t>(code)](*this);
  }
}

// Blocks until StopServing takes effect. Up to and including Listen a failure goes to the caller;
// from then on each step runs inside Tolerant. The outer loop serves one client per round: wait
// for a connection, then handle requests until it is gone.
void CcdLink::Serve(int16_t& intPort) {
  CcdLinkImpl& s = *d;
  // 1.
  if (s.mblnConnected != kFalse) s.RaiseCode(ReturnCode::ConnectionOpen);
  // 2-3. Only a camera that initialised gets its temperature and cooler set.
  CameraDriver& drv = commands::DriverOf(s);
  // A camera that fails to initialise does not prevent serving: only the two settings are skipped,
  // and the log message and Listen still follow.
  if (drv.Initialize(s.mstrDirectory.c_str()) == ReturnCode::Success) {
    drv.SetTemperature(-40);
    drv.CoolerON();
  }
  // 4. Short date and long time; at exactly midnight the time is left out.
  const LocalTime now = s.clock->Now();
  std::string message = "Server mode started: " + s.clock->ShortDate(now);
  if (SecondsOfDay(now) != 0) message += " " + s.clock->LongTime(now);
  s.RaiseLog(std::move(message));
  // 5.
  s.mdssAnswer->LocalPort(intPort);
  // The port has to be set before listening starts. Both calls stand outside Tolerant, so a
  // failure here ends Serve with its error.
  s.mdssAnswer->Listen();

  // 6-7. Every wait also watches for StopServing, which closes both sockets and returns.
  const auto stopped = [&s] {
    // Without a stop request this changes nothing, so it can be asked on every pass.
    if (!s.stopServing) return false;
    // Each Close has its own Tolerant, so a failure on the data socket does not keep the listening
    // socket open.
    Tolerant([&s] { s.mdssData->Close(); });
    Tolerant([&s] { s.mdssAnswer->Close(); });
    s.mblnConnected = kFalse;
    // Both flags are reset for the next Serve: a connected flag left up would raise
    // ConnectionOpen, and a stop flag left up would end serving right after it began.
    s.stopServing = false;
    return true;
  };
  for (;;) {
    // Raised at the top of each round, so the host is also told once before the first client has
    // come.
    Tolerant([&s] { s.RaiseDisconnected(); });
    // mdssAnswer_Accept ends this wait by setting mblnConnected.
    while (s.mblnConnected == kFalse) {
      if (stopped()) return;
      Tolerant([&s] { s.pump->DoEvents(); });
    }
    // A stop may arrive in the same pump pass that accepted a client; the test here ends serving
    // before that client is announced.
    if (stopped()) return;
    Tolerant([&s] { s.RaiseConnected(); });
    do {
      // A request that fails costs only itself: the loop goes on with the same client as long as
      // mblnConnected stays set.
      Tolerant([&s] { s.ServeRequests(); });
      if (stopped()) return;
    } while (s.mblnConnected != kFalse);
  }
}

}  // namespace ccdlink
