#pragma once
// A camera driver that records every call and answers from a script.

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "ccdlink/CameraDriver.h"
#include "ccdlink/LinkError.h"

namespace ccdlink::test {

/// One call as the driver saw it: the values it was given (integers and reals in argument
/// order, by-reference integers of SetMultiTrack included), its text and its array data.
struct DriverCall {
  std::string name = {};
  std::vector<int32_t> longs = {};
  std::vector<float> singles = {};
  std::string text = {};
  std::vector<int32_t> values = {};  ///< integers read from an array argument
  std::vector<uint8_t> bytes = {};   ///< bytes read from a byte array argument
  bool operator==(const DriverCall&) const = default;
};

class FakeDriver : public CameraDriver {
 public:
  // Script.
  /// Code returned by every function without an entry in resultFor.
  int32_t result = 20002;
  std::map<std::string, int32_t> resultFor;
  /// Functions that raise this error instead of returning.
  std::map<std::string, LinkError> throwFor;
  /// Values written, in order, to the by-reference integer and real arguments of each call.
  std::vector<int32_t> outLongs = {101, 102, 103, 104, 105, 106};
  std::vector<float> outSingles = {0.1f, 2.5e-7f, -3.0e38f};
  /// Per function, values written instead of outLongs.
  std::map<std::string, std::vector<int32_t>> outLongsFor;
  /// Called with each function's name as it is called (on the caller's thread).
  std::function<void(const std::string&)> onCall;
  /// GetAcquiredData writes value(i) to element i (0-based) of its array.
  int32_t imageSeed = 7;
  /// Computed modulo 2^32, so that large images wrap instead of overflowing.
  static int32_t ImageValue(int32_t seed, int32_t i) {
    const auto u = [](int32_t v) { return static_cast<uint32_t>(v); };
    return static_cast<int32_t>(u(seed) * 1000003u + u(i) * 7919u - u(i % 13) * 65537u);
  }
  /// I2CBurstRead writes these bytes, as many as its count and the script allow.
  std::vector<uint8_t> i2cBytes = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66};

  std::vector<DriverCall> Calls();
  std::vector<std::string> Names();

#define CCDLINK_FAKE_FUNCTION(Name, Params, Args) \
  int32_t Name Params override { return Handle(#Name, {CCDLINK_UNWRAP Args}); }
  CCDLINK_DRIVER_FUNCTIONS(CCDLINK_FAKE_FUNCTION)
#undef CCDLINK_FAKE_FUNCTION

 private:
  /// Records a call (its values by argument type, array data by what the function reads), then
  /// answers it from the script and writes its outputs.
  int32_t Handle(const std::string& name, std::initializer_list<DriverArgument> arguments);
  int32_t Record(DriverCall call);
  std::mutex mutex_;
  std::vector<DriverCall> calls_;
};

}  // namespace ccdlink::test
