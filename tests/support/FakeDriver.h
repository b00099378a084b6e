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
  static int32_t ImageValue(int32_t seed, int32_t i) { return seed * 1000003 + i * 7919 - (i % 13) * 65537; }
  /// I2CBurstRead writes these bytes, as many as its count and the script allow.
  std::vector<uint8_t> i2cBytes = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66};

  std::vector<DriverCall> Calls();
  std::vector<std::string> Names();

  int32_t AbortAcquisition() override { return Record({"AbortAcquisition"}); }
  int32_t CoolerOFF() override { return Record({"CoolerOFF"}); }
  int32_t CoolerON() override { return Record({"CoolerON"}); }
  int32_t GetAcquiredData(int32_t* array, int32_t size) override;
  int32_t GetAcquisitionTimings(float* exposure, float* accumulate, float* kinetic) override;
  int32_t GetDetector(int32_t* x, int32_t* y) override { return Outs("GetDetector", {x, y}); }
  int32_t GetHardwareVersion(int32_t* a, int32_t* b, int32_t* c, int32_t* d, int32_t* e, int32_t* f) override {
    return Outs("GetHardwareVersion", {a, b, c, d, e, f});
  }
  int32_t GetHorizontalSpeed(int32_t index, int32_t* speed) override { return Outs("GetHorizontalSpeed", {speed}, {index}); }
  int32_t GetNumberHorizontalSpeeds(int32_t* n) override { return Outs("GetNumberHorizontalSpeeds", {n}); }
  int32_t GetNumberVerticalSpeeds(int32_t* n) override { return Outs("GetNumberVerticalSpeeds", {n}); }
  int32_t GetSoftwareVersion(int32_t* a, int32_t* b, int32_t* c, int32_t* d, int32_t* e, int32_t* f) override {
    return Outs("GetSoftwareVersion", {a, b, c, d, e, f});
  }
  int32_t GetStatus(int32_t* s) override { return Outs("GetStatus", {s}); }
  int32_t GetTemperature(int32_t* t) override { return Outs("GetTemperature", {t}); }
  int32_t GetTemperatureRange(int32_t* a, int32_t* b) override { return Outs("GetTemperatureRange", {a, b}); }
  int32_t GetVerticalSpeed(int32_t index, int32_t* speed) override { return Outs("GetVerticalSpeed", {speed}, {index}); }
  int32_t I2CBurstRead(uint8_t address, int32_t number, uint8_t* data) override;
  int32_t I2CBurstWrite(uint8_t address, int32_t number, uint8_t* data) override;
  int32_t InAuxPort(int32_t port, int32_t* state) override { return Outs("InAuxPort", {state}, {port}); }
  int32_t Initialize(const char* dir) override;
  int32_t OutAuxPort(int32_t port, int32_t state) override { return Record({"OutAuxPort", {port, state}}); }
  int32_t SetAccumulationCycleTime(float t) override { return Record({"SetAccumulationCycleTime", {}, {t}}); }
  int32_t SetAcquisitionMode(int32_t m) override { return Record({"SetAcquisitionMode", {m}}); }
  int32_t SetComplexImage(int32_t numAreas, int32_t* areas) override { return Areas("SetComplexImage", numAreas, 6, areas); }
  int32_t SetExposureTime(float t) override { return Record({"SetExposureTime", {}, {t}}); }
  int32_t SetFullImage(int32_t h, int32_t v) override { return Record({"SetFullImage", {h, v}}); }
  int32_t SetHorizontalSpeed(int32_t i) override { return Record({"SetHorizontalSpeed", {i}}); }
  int32_t SetImage(int32_t a, int32_t b, int32_t c, int32_t d, int32_t e, int32_t f) override {
    return Record({"SetImage", {a, b, c, d, e, f}});
  }
  int32_t SetKineticCycleTime(float t) override { return Record({"SetKineticCycleTime", {}, {t}}); }
  int32_t SetMultiTrack(int32_t number, int32_t height, int32_t offset, int32_t* bottom, int32_t* gap) override {
    return Outs("SetMultiTrack", {bottom, gap}, {number, height, offset, *bottom, *gap});
  }
  int32_t SetNumberAccumulations(int32_t n) override { return Record({"SetNumberAccumulations", {n}}); }
  int32_t SetNumberKinetics(int32_t n) override { return Record({"SetNumberKinetics", {n}}); }
  int32_t SetRandomTracks(int32_t numTracks, int32_t* areas) override { return Areas("SetRandomTracks", numTracks, 2, areas); }
  int32_t SetReadMode(int32_t m) override { return Record({"SetReadMode", {m}}); }
  int32_t SetShutter(int32_t a, int32_t b, int32_t c, int32_t d) override { return Record({"SetShutter", {a, b, c, d}}); }
  int32_t SetSingleTrack(int32_t c, int32_t h) override { return Record({"SetSingleTrack", {c, h}}); }
  int32_t SetTemperature(int32_t t) override { return Record({"SetTemperature", {t}}); }
  int32_t SetTriggerMode(int32_t m) override { return Record({"SetTriggerMode", {m}}); }
  int32_t SetVerticalSpeed(int32_t i) override { return Record({"SetVerticalSpeed", {i}}); }
  int32_t ShutDown() override { return Record({"ShutDown"}); }
  int32_t StartAcquisition() override { return Record({"StartAcquisition"}); }

 private:
  int32_t Record(DriverCall call);
  int32_t Outs(const char* name, std::initializer_list<int32_t*> outs, std::vector<int32_t> ins = {});
  int32_t Areas(const char* name, int32_t count, int32_t perItem, const int32_t* areas);
  std::mutex mutex_;
  std::vector<DriverCall> calls_;
};

}  // namespace ccdlink::test
