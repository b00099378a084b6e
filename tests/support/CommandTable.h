/*
 * Holds two constant tables, each built on first use and returned by reference. A test takes a
 * row, fills a Vals and runs the row's call, which passes the slots to the matching CcdLink
 * method; IsIn and IsSingle tell from the row's fields which slots carry input and which of the
 * two arrays each lies in. The codes of both tables together run from 1 to 41 with no gap and no
 * duplicate, so a new row needs a code that neither table uses.
 */
#pragma once
// The commands as test tables, typed by hand from what the wire and the driver must see, apart
// from the command list that the code is made from: the camera methods with scalar arguments
// (code, payload size, log text, driver function, fields in parameter order, how to call each)
// and the commands with an array. Every command of the list needs a row here
// (command_list_test.cpp).

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "ccdlink/CcdLink.h"

namespace ccdlink::test {

// Parameter slots a method is called with: integers, reals, and its status parameter.
struct Vals {
  // Six integers are enough for the widest rows, such as SetImage, and three reals for
  // GetAcquisitionTimings; a row with more parameters needs larger arrays. No member has an
  // initialiser, so a plain local Vals holds indeterminate values until the test sets them.
  int32_t l[6];
  float f[3];
  int32_t status;
};

// Direction and kind of one payload field. Integers take the slots of l and reals those of f, each
// counted from 0 in field order: {LIn, LOut} in GetHorizontalSpeed means that l[0] goes in and
// l[1] comes out.
enum class F { LIn, LOut, SIn, SOut };

struct MethodCase {
  const char* method;
  int16_t code;
  // Payload bytes for inputs and outputs together. Each field takes four, so this is 4 times the
  // number of fields: GetHorizontalSpeed, with one input and one output, has 8, and a row without
  // fields has 0.
  int32_t size;
  // Written out rather than taken from method, since the two can differ in case: CoolerOFF logs
  // CoolerOff and ShutDown logs Shutdown.
  const char* log;  // nullptr: none
  const char* driverName;
  // Must follow the order in which call passes the slots, because the row does not store slot
  // numbers.
  std::vector<F> fields;  // payload fields in parameter order
  // True for AbortAcquisition and GetTemperature, whose calls also pass v.status. The status is no
  // payload field, so neither size nor fields counts it.
  bool status;            // has a status parameter that takes the error return
  // 20002 except in the two rows with a status parameter, 20073 for AbortAcquisition and 20036 for
  // GetTemperature, so a test cannot assume one code for all rows.
  int32_t accepted;       // one code the client accepts
  // Takes Vals by reference so that outputs land in the caller's slots, where the test can read
  // them afterwards.
  std::function<void(CcdLink&, Vals&)> call;
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name in a failure
// instead of the object's raw bytes, so method must not be null.
inline std::ostream& operator<<(std::ostream& os, const MethodCase& c) { return os << c.method; }

inline const std::vector<MethodCase>& Table() {
  // A function-local static is built once, on the first call, even with several threads, and an
  // inline function shares one copy among the files that include it. References to rows therefore
  // stay valid until static objects are destroyed at exit.
  static const std::vector<MethodCase> t = {
      {"AbortAcquisition",
       1,
       0,
       "AbortAcquisition",
       "AbortAcquisition",
       {},
       true,
       20073,
       [](CcdLink& c, Vals& v) { c.AbortAcquisition(v.status); }},
      {"CoolerOFF", 2, 0, "CoolerOff", "CoolerOFF", {}, false, 20002, [](CcdLink& c, Vals&) { c.CoolerOFF(); }},
      {"CoolerOn", 3, 0, "CoolerON", "CoolerON", {}, false, 20002, [](CcdLink& c, Vals&) { c.CoolerOn(); }},
      {"GetAcquisitionTimings",
       5,
       12,
       "GetAcquisitionTimings",
       "GetAcquisitionTimings",
       {F::SOut, F::SOut, F::SOut},
       false,
       20002,
       [](CcdLink& c, Vals& v) { c.GetAcquisitionTimings(v.f[0], v.f[1], v.f[2]); }},
      {"GetDetector",
       6,
       8,
       "GetDetector",
       "GetDetector",
       {F::LOut, F::LOut},
       false,
       20002,
       [](CcdLink& c, Vals& v) { c.GetDetector(v.l[0], v.l[1]); }},
      {"GetHardwareVersion",
       7,
       24,
       "GetHardwareVersion",
       "GetHardwareVersion",
       {F::LOut, F::LOut, F::LOut, F::LOut, F::LOut, F::LOut},
       false,
       20002,
       [](CcdLink& c, Vals& v) { c.GetHardwareVersion(v.l[0], v.l[1], v.l[2], v.l[3], v.l[4], v.l[5]); }},
      {"GetHorizontalSpeed",
       8,
       8,
       "GetHorizontalSpeed",
       "GetHorizontalSpeed",
       {F::LIn, F::LOut},
       false,
       20002,
       [](CcdLink& c, Vals& v) { c.GetHorizontalSpeed(v.l[0], v.l[1]); }},
      {"GetNumberHorizontalSpeeds",
       9,
       4,
       "GetNumberHorizontalSpeeds",
       "GetNumberHorizontalSpeeds",
       {F::LOut},
       false,
       20002,
       [](CcdLink& c, Vals& v) { c.GetNumberHorizontalSpeeds(v.l[0]); }},
      {"GetNumberVerticalSpeeds",
       10,
       4,
       "GetNumberVerticalSpeeds",
       "GetNumberVerticalSpeeds",
       {F::LOut},
       false,
       20002,
       [](CcdLink& c, Vals& v) { c.GetNumberVerticalSpeeds(v.l[0]); }},
      {"GetSoftwareVersion",
       11,
       24,
       "GetSoftwareVersion",
       "GetSoftwareVersion",
       {F::LOut, F::LOut, F::LOut, F::LOut, F::LOut, F::LOut},
       false,
       20002,
       [](CcdLink& c, Vals& v) { c.GetSoftwareVersion(v.l[0], v.l[1], v.l[2], v.l[3], v.l[4], v.l[5]); }},
      {"GetStatus",
       12,
       4,
       "GetStatus",
       "GetStatus",
       {F::LOut},
       false,
       20002,
       [](CcdLink& c, Vals& v) { c.GetStatus(v.l[0]); }},
      {"GetTemperature",
       13,
       4,
       nullptr,
       "GetTemperature",
       {F::LOut},
       true,
       20036,
       [](CcdLink& c, Vals& v) { c.GetTemperature(v.l[0], v.status); }},
      {"GetTemperatureRange",
       14,
       8,
       "GetTemperatureRange",
       "GetTemperatureRange",
       {F::LOut, F::LOut},
       false,
       20002,
       [](CcdLink& c, Vals& v) { c.GetTemperatureRange(v.l[0], v.l[1]); }},
      {"GetVerticalSpeed",
       15,
       8,
       "GetVerticalSpeed",
       "GetVerticalSpeed",
       {F::LIn, F::LOut},
       false,
       20002,
       [](CcdLink& c, Vals& v) { c.GetVerticalSpeed(v.l[0], v.l[1]); }},
      {"InAuxPort",
       18,
       8,
       "InAuxPort",
       "InAuxPort",
       {F::LIn, F::LOut},
       false,
       20002,
       [](CcdLink& c, Vals& v) { c.InAuxPort(v.l[0], v.l[1]); }},
      {"Initialize",
       19,
       0,
       "Initialize",
       "Initialize",
       {},
       false,
       20002,
       [](CcdLink& c, Vals&) {
         // The directory has no payload field: the row's size is 0 and its fields are empty. The
         // call passes a named string so that it can check afterwards that the method left it
         // unchanged.
         std::string dir = "D:\\elsewhere\\";
         c.Initialize(dir);
         EXPECT_EQ(dir, "D:\\elsewhere\\");
       }},
      {"OutAuxPort",
       20,
       8,
       "OutAuxPort",
       "OutAuxPort",
       {F::LIn, F::LIn},
       false,
       20002,
       [](CcdLink& c, Vals& v) { c.OutAuxPort(v.l[0], v.l[1]); }},
      {"SetAccumulationCycleTime",
       22,
       4,
       "SetAccumulationCycleTime",
       "SetAccumulationCycleTime",
       {F::SIn},
       false,
       20002,
       [](CcdLink& c, Vals& v) { c.SetAccumulationCycleTime(v.f[0]); }},
      {"SetAcquisitionMode",
       23,
       4,
       "SetAcquisitionMode",
       "SetAcquisitionMode",
       {F::LIn},
       false,
       20002,
       [](CcdLink& c, Vals& v) { c.SetAcquisitionMode(v.l[0]); }},
      {"SetExposureTime",
       25,
       4,
       "SetExposureTime",
       "SetExposureTime",
       {F::SIn},
       false,
       20002,
       [](CcdLink& c, Vals& v) { c.SetExposureTime(v.f[0]); }},
      {"SetFullImage",
       26,
       8,
       "SetFullImage",
       "SetFullImage",
       {F::LIn, F::LIn},
       false,
       20002,
       [](CcdLink& c, Vals& v) { c.SetFullImage(v.l[0], v.l[1]); }},
      {"SetHorizontalSpeed",
       27,
       4,
       "SetHorizontalSpeed",
       "SetHorizontalSpeed",
       {F::LIn},
       false,
       20002,
       [](CcdLink& c, Vals& v) { c.SetHorizontalSpeed(v.l[0]); }},
      {"SetImage",
       28,
       24,
       "SetImage",
       "SetImage",
       {F::LIn, F::LIn, F::LIn, F::LIn, F::LIn, F::LIn},
       false,
       20002,
       [](CcdLink& c, Vals& v) { c.SetImage(v.l[0], v.l[1], v.l[2], v.l[3], v.l[4], v.l[5]); }},
      {"SetKineticCycleTime",
       29,
       4,
       "SetKineticCycleTime",
       "SetKineticCycleTime",
       {F::SIn},
       false,
       20002,
       [](CcdLink& c, Vals& v) { c.SetKineticCycleTime(v.f[0]); }},
      {"SetMultiTrack",
       30,
       20,
       "SetMultiTrack",
       "SetMultiTrack",
       {F::LIn, F::LIn, F::LIn, F::LIn, F::LIn},
       false,
       20002,
       [](CcdLink& c, Vals& v) { c.SetMultiTrack(v.l[0], v.l[1], v.l[2], v.l[3], v.l[4]); }},
      {"SetNumberAccumulations",
       31,
       4,
       "SetNumberAccumulations",
       "SetNumberAccumulations",
       {F::LIn},
       false,
       20002,
       [](CcdLink& c, Vals& v) { c.SetNumberAccumulations(v.l[0]); }},
      {"SetNumberKinetics",
       32,
       4,
       "SetNumberKinetics",
       "SetNumberKinetics",
       {F::LIn},
       false,
       20002,
       [](CcdLink& c, Vals& v) { c.SetNumberKinetics(v.l[0]); }},
      {"SetReadMode",
       34,
       4,
       "SetReadMode",
       "SetReadMode",
       {F::LIn},
       false,
       20002,
       [](CcdLink& c, Vals& v) { c.SetReadMode(v.l[0]); }},
      {"SetShutter",
       35,
       16,
       "SetShutter",
       "SetShutter",
       {F::LIn, F::LIn, F::LIn, F::LIn},
       false,
       20002,
       [](CcdLink& c, Vals& v) { c.SetShutter(v.l[0], v.l[1], v.l[2], v.l[3]); }},
      {"SetSingleTrack",
       36,
       8,
       "SetSingleTrack",
       "SetSingleTrack",
       {F::LIn, F::LIn},
       false,
       20002,
       [](CcdLink& c, Vals& v) { c.SetSingleTrack(v.l[0], v.l[1]); }},
      {"SetTemperature",
       37,
       4,
       "SetTemperature",
       "SetTemperature",
       {F::LIn},
       false,
       20002,
       [](CcdLink& c, Vals& v) { c.SetTemperature(v.l[0]); }},
      {"SetTriggerMode",
       38,
       4,
       "SetTriggerMode",
       "SetTriggerMode",
       {F::LIn},
       false,
       20002,
       [](CcdLink& c, Vals& v) { c.SetTriggerMode(v.l[0]); }},
      {"SetVerticalSpeed",
       39,
       4,
       "SetVerticalSpeed",
       "SetVerticalSpeed",
       {F::LIn},
       false,
       20002,
       [](CcdLink& c, Vals& v) { c.SetVerticalSpeed(v.l[0]); }},
      {"ShutDown", 40, 0, "Shutdown", "ShutDown", {}, false, 20002, [](CcdLink& c, Vals&) { c.ShutDown(); }},
      {"StartAcquisition",
       41,
       0,
       "StartAcquisition",
       "StartAcquisition",
       {},
       false,
       20002,
       [](CcdLink& c, Vals&) { c.StartAcquisition(); }},
  };
  return t;
}

/// The commands with an array, and the server side of the download: code, the payload bytes in
/// front of the array part and per element of it, log text, driver function (nullptr: none),
/// array values per unit of the count, and whether the method is public. Their behaviour is
/// tested case by case in tests/unit/array_commands_test.cpp.
struct ArrayCase {
  const char* method;
  int16_t code;
  // Together with element this gives the payload size for a known array length: I2CBurstWrite with
  // 3 bytes takes 5 + 3 * 1 = 8.
  int32_t fixed;
  int32_t element;
  const char* log;
  const char* driverName;
  // Needed because the count is in items, not in array values. SetComplexImage with a count of 2
  // has 2 * 6 = 12 values, so its payload is 4 + 12 * 4 = 52 bytes. The two rows for acquired data
  // have 0 here.
  int32_t valuesPerCount;
  // False for SendAcquiredData alone, so a test that calls through CcdLink has to leave that row
  // out.
  bool callable;
};

inline std::ostream& operator<<(std::ostream& os, const ArrayCase& c) { return os << c.method; }

inline const std::vector<ArrayCase>& ArrayTable() {
  static const std::vector<ArrayCase> t = {
      {"GetAcquiredData", 4, 4, 0, nullptr, "GetAcquiredData", 0, true},
      {"I2CBurstRead", 16, 5, 1, "I2CBurstRead", "I2CBurstRead", 1, true},
      {"I2CBurstWrite", 17, 5, 1, "I2CBurstWrite", "I2CBurstWrite", 1, true},
      {"SendAcquiredData", 21, 8, 4, nullptr, nullptr, 0, false},
      {"SetComplexImage", 24, 4, 4, "SetComplexImage", "SetComplexImage", 6, true},
      {"SetRandomTrack", 33, 4, 4, "SetRandomTrack", "SetRandomTracks", 2, true},
  };
  return t;
}

// The other two enumerators are outputs, so !IsIn(f) selects the fields that a call fills in.
inline bool IsIn(F f) { return f == F::LIn || f == F::SIn; }
// Chooses between f and l when a field is matched to its slot in Vals.
inline bool IsSingle(F f) { return f == F::SIn || f == F::SOut; }

/// The raw bits of a real, to compare reals bit for bit.
inline uint32_t Bits(float x) {
  // Copying with memcpy reads the representation without breaking the aliasing rules. Comparing
  // bits tells 0.0f (0x00000000) from -0.0f (0x80000000), which == calls equal, and lets a NaN
  // match an identical NaN.
  uint32_t u = 0;
  std::memcpy(&u, &x, 4);
  return u;
}

}  // namespace ccdlink::test
