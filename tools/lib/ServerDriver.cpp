/*
 * Wraps a camera driver and reports the calls that pass through it. Each method hands Run a
 * command number, a lambda that calls the inner driver, and small structs describing its
 * parameters. Run writes the inputs as text, makes the call, adds the outputs and gives the
 * finished DriverCall to the sink; DriverCall::Line joins these pieces into one line. While
 * starting_ is set, CoolerON and SetTemperature follow the cooling settings given to the
 * constructor instead of the caller.
 */
#include "ServerDriver.h"

#include <utility>

#include "Methods.h"
#include "Session.h"
#include "ccdlink/ReturnCodes.h"
#include "protocol/Frame.h"

namespace ccdlink::tools {

// Returns a string literal, which the caller must not free, or nullptr for a number without a
// case. Some names differ from the driver's method names: SetRandomTrack stands for
// SetRandomTracks and CoolerOn for CoolerON.
const char* CommandName(int16_t command) {
  switch (static_cast<enmCommands>(command)) {
    case mABORTACQUISITION: return "AbortAcquisition";
    case mCOOLEROFF: return "CoolerOFF";
    case mCOOLERON: return "CoolerOn";
    case mGETACQUIREDDATA: return "GetAcquiredData";
    case mGETACQUISITIONTIMINGS: return "GetAcquisitionTimings";
    case mGETDETECTOR: return "GetDetector";
    case mGETHARDWAREVERSION: return "GetHardwareVersion";
    case mGETHORIZONTALSPEED: return "GetHorizontalSpeed";
    case mGETNUMBERHORIZONTALSPEEDS: return "GetNumberHorizontalSpeeds";
    case mGETNUMBERVERTICALSPEEDS: return "GetNumberVerticalSpeeds";
    case mGETSOFTWAREVERSION: return "GetSoftwareVersion";
    case mGETSTATUS: return "GetStatus";
    case mGETTEMPERATURE: return "GetTemperature";
    case mGETTEMPERATURERANGE: return "GetTemperatureRange";
    case mGETVERTICALSPEED: return "GetVerticalSpeed";
    case mI2CBURSTREAD: return "I2CBurstRead";
    case mI2CBURSTWRITE: return "I2CBurstWrite";
    case mINAUXPORT: return "InAuxPort";
    case mINITIALIZE: return "Initialize";
    case mOUTAUXPORT: return "OutAuxPort";
    case mSENDACQUIREDDATA: return "SendAcquiredData";
    case mSETACCUMULATIONCYCLETIME: return "SetAccumulationCycleTime";
    case mSETACQUISITIONMODE: return "SetAcquisitionMode";
    case mSETCOMPLEXIMAGE: return "SetComplexImage";
    case mSETEXPOSURETIME: return "SetExposureTime";
    case mSETFULLIMAGE: return "SetFullImage";
    case mSETHORIZONTALSPEED: return "SetHorizontalSpeed";
    case mSETIMAGE: return "SetImage";
    case mSETKINETICCYCLETIME: return "SetKineticCycleTime";
    case mSETMULTITRACK: return "SetMultiTrack";
    case mSETNUMBERACCUMULATIONS: return "SetNumberAccumulations";
    case mSETNUMBERKINETICS: return "SetNumberKinetics";
    case mSETRANDOMTRACK: return "SetRandomTrack";
    case mSETREADMODE: return "SetReadMode";
    case mSETSHUTTER: return "SetShutter";
    case mSETSINGLETRACK: return "SetSingleTrack";
    case mSETTEMPERATURE: return "SetTemperature";
    case mSETTRIGGERMODE: return "SetTriggerMode";
    case mSETVERTICALSPEED: return "SetVerticalSpeed";
    case mSHUTDOWN: return "ShutDown";
    case mSTARTACQUISITION: return "StartAcquisition";
  }
  return nullptr;
}

// Gives the name, the inputs, an arrow and the result, as in "SetFullImage 2 2 -> " followed by
// the code and "ok". Inputs and outputs bring their own leading spaces, so they are appended as
// they are.
std::string DriverCall::Line(bool withOutputs) const {
  const char* name = CommandName(command);
  // A number without a name is still shown, for example as "command 99".
  std::string s = name != nullptr ? name : "command " + std::to_string(command);
  s += inputs;
  s += " -> ";
  // An error text means the call threw and returned no code, so it takes the place of the code.
  if (!error.empty()) {
    s += error;
  } else {
    s += std::to_string(code) + " " + (code == ReturnCode::Success ? std::string("ok") : ReturnCodeText(code, command));
  }
  if (withOutputs) s += outputs;
  return s;
}

namespace {

/// Values of an array shown before the rest is only counted.
constexpr int64_t kShownValues = 8;

// The parts of a call: inputs are written before the call, outputs after it.
template <class T>
struct In {
  T value;
};
// A string input, which may be null; AddInput puts quotes around it where needed.
struct Text {
  const char* value;
};
/// The number of values that GetAcquiredData is asked for.
struct ImageSize {
  int32_t values;
};
// An input array, read before the call. The count has 64 bits because callers compute it as a
// multiple of a 32-bit number.
template <class T>
struct Values {
  const T* data;
  int64_t count;
};
// Holds the pointer and not the value, since the driver fills the target only during the call.
template <class T>
struct Out {
  const char* name;
  const T* value;
};
// An output array. Its count comes from an input parameter, so it is known before the driver has
// written anything.
template <class T>
struct OutValues {
  const char* name;
  const T* data;
  int64_t count;
};

std::string Shown(int32_t v) { return std::to_string(v); }
// to_string promotes the byte to int, so 65 is shown as "65" and not as the letter A.
std::string Shown(uint8_t v) { return std::to_string(v); }
// to_string would give a fixed six decimals and show 0.0000001 as "0.000000".
std::string Shown(float v) { return FormatSingle(v); }

// Puts a space before each value, so the text can follow directly on what is already there. The
// numbers 1 to 12 give " 1 2 3 4 5 6 7 8 ... (12 values)". A null pointer or a count of zero or
// less gives an empty string.
template <class T>
std::string ShownValues(const T* data, int64_t count) {
  std::string s;
  if (data == nullptr || count <= 0) return s;
  for (int64_t i = 0; i < count && i < kShownValues; ++i) {
    s += ' ';
    s += Shown(data[i]);
  }
  if (count > kShownValues) {
    s += " ... (";
    s += std::to_string(count);
    s += " values)";
  }
  return s;
}

// AddInput and AddOutput each have an overload for every kind of part, some of them empty, so that
// Run can pass all parts to both without knowing their kinds. A new kind of part needs both
// overloads.
template <class T>
void AddInput(DriverCall& c, const In<T>& p) {
  c.inputs += ' ';
  c.inputs += Shown(p.value);
}
void AddInput(DriverCall& c, const Text& p) {
  const std::string t = p.value != nullptr ? p.value : "";
  // A null or empty text leaves no trace in the line, not even a pair of quotes.
  if (t.empty()) return;
  // Text with a space, tab or quote is put in quotes, so that "/opt/my camera" reads as one
  // argument.
  const bool plain = t.find_first_of(" \t\"") == std::string::npos;
  c.inputs += plain ? " " : " \"";
  c.inputs += t;
  if (!plain) c.inputs += '"';
}
void AddInput(DriverCall& c, const ImageSize& p) {
  c.inputs += ' ';
  c.inputs += std::to_string(p.values);
  // Kept as a number as well, so the sink can use the size without reading it back from the text.
  c.values = p.values;
}
template <class T>
void AddInput(DriverCall& c, const Values<T>& p) {
  // No space is added here: ShownValues begins with one, and adds nothing at all for an empty
  // array.
  c.inputs += ShownValues(p.data, p.count);
}
// Nothing is read before the call, when the output variables may not hold a value yet.
template <class T>
void AddInput(DriverCall&, const Out<T>&) {}
template <class T>
void AddInput(DriverCall&, const OutValues<T>&) {}

// Inputs are already in the line by now, so the overloads for input parts do nothing.
template <class T>
void AddOutput(DriverCall&, const In<T>&) {}
void AddOutput(DriverCall&, const Text&) {}
void AddOutput(DriverCall&, const ImageSize&) {}
template <class T>
void AddOutput(DriverCall&, const Values<T>&) {}
template <class T>
void AddOutput(DriverCall& c, const Out<T>& p) {
  // A null output pointer is left out. Otherwise the name is joined to the value, as in "
  // lngSpeed=3".
  if (p.value != nullptr) c.outputs += std::string(" ") + p.name + "=" + Shown(*p.value);
}
template <class T>
void AddOutput(DriverCall& c, const OutValues<T>& p) {
  // substr(1) drops the leading space, giving "bytDataArray=1 2 3". The checks in front mirror
  // those in ShownValues: on an empty string substr(1) would throw.
  if (p.data != nullptr && p.count > 0) c.outputs += std::string(" ") + p.name + "=" + ShownValues(p.data, p.count).substr(1);
}

}  // namespace

// The inner driver must not be null, as the methods call it without a check. The sink may be
// empty; Run then forwards the calls without reporting them.
ServerDriver::ServerDriver(std::shared_ptr<CameraDriver> inner, StartCooling cooling, Sink sink)
    : inner_(std::move(inner)), cooling_(cooling), sink_(std::move(sink)) {}

// The parts appear in the line in the order they are passed. They hold pointers into the caller's
// data, which must stay valid until Run returns.
template <class Call, class... Parts>
int32_t ServerDriver::Run(int16_t command, Call&& call, const Parts&... parts) {
  DriverCall c;
  c.command = command;
  (AddInput(c, parts), ...);
  // Taken after the inputs have been formatted, so that this work does not count as part of the
  // call.
  c.start = std::chrono::steady_clock::now();
  try {
    c.code = call();
  } catch (const LinkError& e) {
    // The failure goes to the sink and is then rethrown unchanged, so the caller sees what the
    // inner driver threw. The outputs are left out, as they may not have been written.
    c.error = FormatError(e);
    if (sink_) sink_(c);
    throw;
  }
  (AddOutput(c, parts), ...);
  // Failure codes come this way too, with whatever the output variables hold after the call.
  if (sink_) sink_(c);
  return c.code;
}

// With no parameters the parts are empty, and the line is just the name and the result.
int32_t ServerDriver::AbortAcquisition() {
  return Run(mABORTACQUISITION, [&] { return inner_->AbortAcquisition(); });
}
int32_t ServerDriver::CoolerOFF() {
  return Run(mCOOLEROFF, [&] { return inner_->CoolerOFF(); });
}
int32_t ServerDriver::CoolerON() {
  // If starting without cooling, the driver is not called and the sink hears nothing. Success is
  // returned so that the caller carries on as if the cooler had been switched on.
  if (starting_ && !cooling_.on) return ReturnCode::Success;
  return Run(mCOOLERON, [&] { return inner_->CoolerON(); });
}
int32_t ServerDriver::GetAcquiredData(int32_t* array, int32_t size) {
  // Only the size: the image itself is far too long for a line.
  return Run(mGETACQUIREDDATA, [&] { return inner_->GetAcquiredData(array, size); }, ImageSize{size});
}
// The three times are read through their pointers after the inner call has filled them.
int32_t ServerDriver::GetAcquisitionTimings(float* exposure, float* accumulate, float* kinetic) {
  return Run(mGETACQUISITIONTIMINGS, [&] { return inner_->GetAcquisitionTimings(exposure, accumulate, kinetic); },
             Out<float>{"sglExposure", exposure}, Out<float>{"sglAccumulate", accumulate},
             Out<float>{"sglKinetic", kinetic});
}
int32_t ServerDriver::GetDetector(int32_t* xpixels, int32_t* ypixels) {
  return Run(mGETDETECTOR, [&] { return inner_->GetDetector(xpixels, ypixels); },
             Out<int32_t>{"lngXPixels", xpixels}, Out<int32_t>{"lngYPixels", ypixels});
}
// All six outputs are reported, the dummies included.
int32_t ServerDriver::GetHardwareVersion(int32_t* PCB, int32_t* Flex, int32_t* dummy1, int32_t* dummy2,
                                         int32_t* dummy3, int32_t* dummy4) {
  return Run(mGETHARDWAREVERSION, [&] { return inner_->GetHardwareVersion(PCB, Flex, dummy1, dummy2, dummy3, dummy4); },
             Out<int32_t>{"lngPCB", PCB}, Out<int32_t>{"lngFlex", Flex}, Out<int32_t>{"lngDummy1", dummy1},
             Out<int32_t>{"lngDummy2", dummy2}, Out<int32_t>{"lngDummy3", dummy3}, Out<int32_t>{"lngDummy4", dummy4});
}
// Inputs are shown as bare values and outputs with their names, so index 1 with a speed of 3 gives
// "GetHorizontalSpeed 1", the result and, when asked for, "lngSpeed=3".
int32_t ServerDriver::GetHorizontalSpeed(int32_t index, int32_t* speed) {
  return Run(mGETHORIZONTALSPEED, [&] { return inner_->GetHorizontalSpeed(index, speed); }, In<int32_t>{index},
             Out<int32_t>{"lngSpeed", speed});
}
int32_t ServerDriver::GetNumberHorizontalSpeeds(int32_t* number) {
  return Run(mGETNUMBERHORIZONTALSPEEDS, [&] { return inner_->GetNumberHorizontalSpeeds(number); },
             Out<int32_t>{"lngNumber", number});
}
int32_t ServerDriver::GetNumberVerticalSpeeds(int32_t* number) {
  return Run(mGETNUMBERVERTICALSPEEDS, [&] { return inner_->GetNumberVerticalSpeeds(number); },
             Out<int32_t>{"lngNumber", number});
}
int32_t ServerDriver::GetSoftwareVersion(int32_t* eprom, int32_t* coffile, int32_t* vxdrev, int32_t* vxdver,
                                         int32_t* dllrev, int32_t* dllver) {
  return Run(mGETSOFTWAREVERSION,
             [&] { return inner_->GetSoftwareVersion(eprom, coffile, vxdrev, vxdver, dllrev, dllver); },
             Out<int32_t>{"lngEprom", eprom}, Out<int32_t>{"lngCofFile", coffile}, Out<int32_t>{"lngVXDRev", vxdrev},
             Out<int32_t>{"lngVXDVer", vxdver}, Out<int32_t>{"lngDLLRev", dllrev}, Out<int32_t>{"lngDLLVer", dllver});
}
int32_t ServerDriver::GetStatus(int32_t* status) {
  return Run(mGETSTATUS, [&] { return inner_->GetStatus(status); }, Out<int32_t>{"lngStatus", status});
}
// The temperature is reported whatever the code is, because StopCamera, for one, accepts a reading
// with several codes besides Success.
int32_t ServerDriver::GetTemperature(int32_t* temperature) {
  return Run(mGETTEMPERATURE, [&] { return inner_->GetTemperature(temperature); },
             Out<int32_t>{"lngTemperature", temperature});
}
int32_t ServerDriver::GetTemperatureRange(int32_t* mintemp, int32_t* maxtemp) {
  return Run(mGETTEMPERATURERANGE, [&] { return inner_->GetTemperatureRange(mintemp, maxtemp); },
             Out<int32_t>{"lngMinTemp", mintemp}, Out<int32_t>{"lngMaxTemp", maxtemp});
}
int32_t ServerDriver::GetVerticalSpeed(int32_t index, int32_t* speed) {
  return Run(mGETVERTICALSPEED, [&] { return inner_->GetVerticalSpeed(index, speed); }, In<int32_t>{index},
             Out<int32_t>{"lngSpeed", speed});
}
// number is both an input and the length of the output, so data needs room for that many bytes.
// For 16 bytes the line shows the first eight and then the count.
int32_t ServerDriver::I2CBurstRead(uint8_t address, int32_t number, uint8_t* data) {
  return Run(mI2CBURSTREAD, [&] { return inner_->I2CBurstRead(address, number, data); }, In<uint8_t>{address},
             In<int32_t>{number}, OutValues<uint8_t>{"bytDataArray", data, number});
}
// The bytes are formatted before the call, so the line shows what was handed over even if the
// driver changes the buffer.
int32_t ServerDriver::I2CBurstWrite(uint8_t address, int32_t number, uint8_t* data) {
  return Run(mI2CBURSTWRITE, [&] { return inner_->I2CBurstWrite(address, number, data); }, In<uint8_t>{address},
             In<int32_t>{number}, Values<uint8_t>{data, number});
}
int32_t ServerDriver::InAuxPort(int32_t port, int32_t* state) {
  return Run(mINAUXPORT, [&] { return inner_->InAuxPort(port, state); }, In<int32_t>{port},
             Out<int32_t>{"lngState", state});
}
// With a null or empty directory the line holds only the command and its result; the pointer
// itself is passed on unchanged.
int32_t ServerDriver::Initialize(const char* dir) {
  return Run(mINITIALIZE, [&] { return inner_->Initialize(dir); }, Text{dir});
}
int32_t ServerDriver::OutAuxPort(int32_t port, int32_t state) {
  return Run(mOUTAUXPORT, [&] { return inner_->OutAuxPort(port, state); }, In<int32_t>{port}, In<int32_t>{state});
}
int32_t ServerDriver::SetAccumulationCycleTime(float time) {
  return Run(mSETACCUMULATIONCYCLETIME, [&] { return inner_->SetAccumulationCycleTime(time); }, In<float>{time});
}
int32_t ServerDriver::SetAcquisitionMode(int32_t mode) {
  return Run(mSETACQUISITIONMODE, [&] { return inner_->SetAcquisitionMode(mode); }, In<int32_t>{mode});
}
// The product is taken in 64 bits: 400 million areas would make 2.4 billion values, more than an
// int32_t can hold. Two areas already exceed the eight values shown, so their line ends in "(12
// values)".
int32_t ServerDriver::SetComplexImage(int32_t numAreas, int32_t* areas) {
  // Six values per area.
  return Run(mSETCOMPLEXIMAGE, [&] { return inner_->SetComplexImage(numAreas, areas); }, In<int32_t>{numAreas},
             Values<int32_t>{areas, 6 * static_cast<int64_t>(numAreas)});
}
int32_t ServerDriver::SetExposureTime(float time) {
  return Run(mSETEXPOSURETIME, [&] { return inner_->SetExposureTime(time); }, In<float>{time});
}
int32_t ServerDriver::SetFullImage(int32_t hbin, int32_t vbin) {
  return Run(mSETFULLIMAGE, [&] { return inner_->SetFullImage(hbin, vbin); }, In<int32_t>{hbin}, In<int32_t>{vbin});
}
int32_t ServerDriver::SetHorizontalSpeed(int32_t index) {
  return Run(mSETHORIZONTALSPEED, [&] { return inner_->SetHorizontalSpeed(index); }, In<int32_t>{index});
}
// The six numbers carry no names in the line; only their order tells them apart: both binnings,
// then the horizontal and the vertical limits.
int32_t ServerDriver::SetImage(int32_t hbin, int32_t vbin, int32_t hstart, int32_t hend, int32_t vstart, int32_t vend) {
  return Run(mSETIMAGE, [&] { return inner_->SetImage(hbin, vbin, hstart, hend, vstart, vend); }, In<int32_t>{hbin},
             In<int32_t>{vbin}, In<int32_t>{hstart}, In<int32_t>{hend}, In<int32_t>{vstart}, In<int32_t>{vend});
}
int32_t ServerDriver::SetKineticCycleTime(float time) {
  return Run(mSETKINETICCYCLETIME, [&] { return inner_->SetKineticCycleTime(time); }, In<float>{time});
}
// Three inputs go before the arrow; the two values the driver computes come after the result.
int32_t ServerDriver::SetMultiTrack(int32_t number, int32_t height, int32_t offset, int32_t* bottom, int32_t* gap) {
  return Run(mSETMULTITRACK, [&] { return inner_->SetMultiTrack(number, height, offset, bottom, gap); },
             In<int32_t>{number}, In<int32_t>{height}, In<int32_t>{offset}, Out<int32_t>{"lngBottom", bottom},
             Out<int32_t>{"lngGap", gap});
}
int32_t ServerDriver::SetNumberAccumulations(int32_t number) {
  return Run(mSETNUMBERACCUMULATIONS, [&] { return inner_->SetNumberAccumulations(number); }, In<int32_t>{number});
}
int32_t ServerDriver::SetNumberKinetics(int32_t number) {
  return Run(mSETNUMBERKINETICS, [&] { return inner_->SetNumberKinetics(number); }, In<int32_t>{number});
}
// areas must hold two values for each track. Up to four tracks are shown in full; a fifth makes
// ten values and shortens the list.
int32_t ServerDriver::SetRandomTracks(int32_t numTracks, int32_t* areas) {
  // Two values per track.
  return Run(mSETRANDOMTRACK, [&] { return inner_->SetRandomTracks(numTracks, areas); }, In<int32_t>{numTracks},
             Values<int32_t>{areas, 2 * static_cast<int64_t>(numTracks)});
}
int32_t ServerDriver::SetReadMode(int32_t mode) {
  return Run(mSETREADMODE, [&] { return inner_->SetReadMode(mode); }, In<int32_t>{mode});
}
int32_t ServerDriver::SetShutter(int32_t type, int32_t mode, int32_t closingtime, int32_t openingtime) {
  return Run(mSETSHUTTER, [&] { return inner_->SetShutter(type, mode, closingtime, openingtime); }, In<int32_t>{type},
             In<int32_t>{mode}, In<int32_t>{closingtime}, In<int32_t>{openingtime});
}
int32_t ServerDriver::SetSingleTrack(int32_t centre, int32_t height) {
  return Run(mSETSINGLETRACK, [&] { return inner_->SetSingleTrack(centre, height); }, In<int32_t>{centre},
             In<int32_t>{height});
}
// During the start the caller's value gives way to the configured one. If -60 is asked for and
// setPoint is -30, both the driver and the reported line get -30. With cooling off, the call is
// answered with Success and neither forwarded nor reported.
int32_t ServerDriver::SetTemperature(int32_t temperature) {
  if (starting_) {
    if (!cooling_.on) return ReturnCode::Success;
    temperature = cooling_.setPoint;
  }
  return Run(mSETTEMPERATURE, [&] { return inner_->SetTemperature(temperature); }, In<int32_t>{temperature});
}
int32_t ServerDriver::SetTriggerMode(int32_t mode) {
  return Run(mSETTRIGGERMODE, [&] { return inner_->SetTriggerMode(mode); }, In<int32_t>{mode});
}
int32_t ServerDriver::SetVerticalSpeed(int32_t index) {
  return Run(mSETVERTICALSPEED, [&] { return inner_->SetVerticalSpeed(index); }, In<int32_t>{index});
}
// Only forwards the call: the wrapper keeps the inner driver, and its own state does not change.
int32_t ServerDriver::ShutDown() {
  return Run(mSHUTDOWN, [&] { return inner_->ShutDown(); });
}
int32_t ServerDriver::StartAcquisition() {
  return Run(mSTARTACQUISITION, [&] { return inner_->StartAcquisition(); });
}

}  // namespace ccdlink::tools
