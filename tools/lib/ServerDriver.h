#pragma once
// The camera driver as the server program hands it to the serving link: every call passes to
// the real driver and is reported with its inputs, outputs and return code, and the cooling
// that serving starts with can be chosen.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "ccdlink/CameraDriver.h"

namespace ccdlink::tools {

/// The camera method that a request's command code calls, as "ccdlink call" spells it
/// ("CoolerOFF", "ShutDown"; 21 is "SendAcquiredData"); nullptr for a code without one.
const char* CommandName(int16_t command);

/// One call of the driver, as it is reported.
struct DriverCall {
  int16_t command = 0;     ///< command code of the request that makes this call
  std::string inputs;      ///< the inputs as "ccdlink call" takes them, each after a space
  std::string outputs;     ///< the outputs, each as " name=value"
  int32_t code = 0;        ///< return code, unless the call raised an error
  std::string error;       ///< the error raised instead of a code (a function missing from the library)
  int32_t values = 0;      ///< GetAcquiredData: the number of values asked for
  std::chrono::steady_clock::time_point start;
  /// "SetExposureTime 0.5 -> 20002 ok"; with outputs, followed by them.
  std::string Line(bool withOutputs) const;
};

/// What serving does with the cooler at start: the link sets -40 C and turns the cooler on.
struct StartCooling {
  bool on = true;
  int32_t setPoint = -40;
};

class ServerDriver final : public CameraDriver {
 public:
  using Sink = std::function<void(const DriverCall&)>;
  /// Calls `inner` and reports each call to `sink` once it has returned. Until EndStart, the
  /// set point of SetTemperature is cooling.setPoint, and with cooling.on false SetTemperature
  /// and CoolerON are not passed on (and answer success).
  ServerDriver(std::shared_ptr<CameraDriver> inner, StartCooling cooling, Sink sink);

  /// Ends the start of serving: from here on every call passes unchanged.
  void EndStart() { starting_ = false; }

  int32_t AbortAcquisition() override;
  int32_t CoolerOFF() override;
  int32_t CoolerON() override;
  int32_t GetAcquiredData(int32_t* array, int32_t size) override;
  int32_t GetAcquisitionTimings(float* exposure, float* accumulate, float* kinetic) override;
  int32_t GetDetector(int32_t* xpixels, int32_t* ypixels) override;
  int32_t GetHardwareVersion(int32_t* PCB, int32_t* Flex, int32_t* dummy1, int32_t* dummy2, int32_t* dummy3,
                             int32_t* dummy4) override;
  int32_t GetHorizontalSpeed(int32_t index, int32_t* speed) override;
  int32_t GetNumberHorizontalSpeeds(int32_t* number) override;
  int32_t GetNumberVerticalSpeeds(int32_t* number) override;
  int32_t GetSoftwareVersion(int32_t* eprom, int32_t* coffile, int32_t* vxdrev, int32_t* vxdver, int32_t* dllrev,
                             int32_t* dllver) override;
  int32_t GetStatus(int32_t* status) override;
  int32_t GetTemperature(int32_t* temperature) override;
  int32_t GetTemperatureRange(int32_t* mintemp, int32_t* maxtemp) override;
  int32_t GetVerticalSpeed(int32_t index, int32_t* speed) override;
  int32_t I2CBurstRead(uint8_t address, int32_t number, uint8_t* data) override;
  int32_t I2CBurstWrite(uint8_t address, int32_t number, uint8_t* data) override;
  int32_t InAuxPort(int32_t port, int32_t* state) override;
  int32_t Initialize(const char* dir) override;
  int32_t OutAuxPort(int32_t port, int32_t state) override;
  int32_t SetAccumulationCycleTime(float time) override;
  int32_t SetAcquisitionMode(int32_t mode) override;
  int32_t SetComplexImage(int32_t numAreas, int32_t* areas) override;
  int32_t SetExposureTime(float time) override;
  int32_t SetFullImage(int32_t hbin, int32_t vbin) override;
  int32_t SetHorizontalSpeed(int32_t index) override;
  int32_t SetImage(int32_t hbin, int32_t vbin, int32_t hstart, int32_t hend, int32_t vstart, int32_t vend) override;
  int32_t SetKineticCycleTime(float time) override;
  int32_t SetMultiTrack(int32_t number, int32_t height, int32_t offset, int32_t* bottom, int32_t* gap) override;
  int32_t SetNumberAccumulations(int32_t number) override;
  int32_t SetNumberKinetics(int32_t number) override;
  int32_t SetRandomTracks(int32_t numTracks, int32_t* areas) override;
  int32_t SetReadMode(int32_t mode) override;
  int32_t SetShutter(int32_t type, int32_t mode, int32_t closingtime, int32_t openingtime) override;
  int32_t SetSingleTrack(int32_t centre, int32_t height) override;
  int32_t SetTemperature(int32_t temperature) override;
  int32_t SetTriggerMode(int32_t mode) override;
  int32_t SetVerticalSpeed(int32_t index) override;
  int32_t ShutDown() override;
  int32_t StartAcquisition() override;

 private:
  template <class Call, class... Parts>
  int32_t Run(int16_t command, Call&& call, const Parts&... parts);

  std::shared_ptr<CameraDriver> inner_;
  StartCooling cooling_;
  Sink sink_;
  bool starting_ = true;
};

}  // namespace ccdlink::tools
