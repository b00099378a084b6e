#pragma once
// The camera driver as the server program hands it to the serving link: every call passes to
// the real driver and is reported with its inputs, outputs and return code, and the cooling
// that serving starts with can be chosen.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "ccdlink/CameraDriver.h"

namespace ccdlink::tools {

/// The camera method that a request's command code calls, as "ccdlink call" spells it
/// ("CoolerOFF", "ShutDown"; 21 is "SendAcquiredData"); nullptr for a code without one.
const char* CommandName(int16_t command);

/// One call of the driver, as it is reported.
struct DriverCall {
  int16_t command = 0;  ///< command code of the request that makes this call
  std::string inputs;   ///< the inputs as "ccdlink call" takes them, each after a space
  std::string outputs;  ///< the outputs, each as " name=value"
  int32_t code = 0;     ///< return code, unless the call raised an error
  std::string error;    ///< the error raised instead of a code (a function missing from the library)
  int32_t values = 0;   ///< GetAcquiredData: the number of values asked for
  std::chrono::steady_clock::time_point start;  ///< when the call returned
  /// "SetExposureTime 0.5 -> 20002 ok"; with outputs, followed by them.
  std::string Line(bool withOutputs) const;
};

/// What serving does with the cooler at start: the link sets -40 C and turns the cooler on.
struct StartCooling {
  bool on = true;
  int32_t setPoint = -40;
};

/// Reports each call to the sink once it has returned, named and laid out by the command
/// table's row of the command that makes it. Until EndStart, the set point of SetTemperature is
/// cooling.setPoint, and with cooling.on false SetTemperature and CoolerON are not passed on
/// (they answer success and are not reported).
class ServerDriver final : public ObservedDriver {
 public:
  using Sink = std::function<void(const DriverCall&)>;
  ServerDriver(std::shared_ptr<CameraDriver> inner, StartCooling cooling, Sink sink);

  /// Ends the start of serving: from here on every call passes unchanged.
  void EndStart() { starting_ = false; }
  /// Called when the camera refuses the set point of the start (its code), before serving.
  void OnStartRefused(std::function<void(int32_t code)> handler) { startRefused_ = std::move(handler); }
  /// True when the camera is a simulated one (in this process, or its library loaded as the
  /// driver), as its hardware version tells; asked of the driver once, unreported.
  bool Simulated();

  int32_t SetTemperature(int32_t temperature) override;
  int32_t CoolerON() override;

 private:
  void Report(const char* function, std::initializer_list<DriverArgument> arguments, int32_t code,
              const LinkError* error);

  std::shared_ptr<CameraDriver> inner_;
  StartCooling cooling_;
  Sink sink_;
  std::function<void(int32_t)> startRefused_;
  std::optional<bool> simulated_;
  bool starting_ = true;
};

}  // namespace ccdlink::tools
