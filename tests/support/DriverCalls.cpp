/*
 * Takes a camera through a whole session, one driver function per row, and checks what comes back.
 * The rows share no variables but they do share the camera: later rows expect state that earlier
 * ones left in it, such as the timings, the port output, the bytes on the bus and the running
 * acquisition. Each lambda returns the driver's code and leaves its comparison with the expected
 * one to the caller. Moving, removing or changing a row can therefore break expectations further
 * down.
 */
#include "support/DriverCalls.h"

#include <gtest/gtest.h>

#include <array>

#include "driver/ConstantsAndDeclares.h"

namespace ccdlink::test {
namespace {

using Ints = std::array<int32_t, 6>;

std::vector<DriverCall> Build() {
  return {
      {"Initialize", ReturnCode::Success, [](CameraDriver& d) { return d.Initialize("."); }},
      {"GetDetector", ReturnCode::Success,
       [](CameraDriver& d) {
         int32_t x = 0, y = 0;
         const int32_t r = d.GetDetector(&x, &y);
         if (r == ReturnCode::Success) {
           EXPECT_EQ(std::make_pair(x, y), std::make_pair(1024, 256));
         }
         return r;
       }},
      {"GetHardwareVersion", ReturnCode::Success,
       [](CameraDriver& d) {
         // Starts at -1 because three of the expected values are 0: with a zeroed array, an output
         // that the driver never wrote would still pass.
         Ints v{-1, -1, -1, -1, -1, -1};
         const int32_t r = d.GetHardwareVersion(&v[0], &v[1], &v[2], &v[3], &v[4], &v[5]);
         if (r == ReturnCode::Success) {
           EXPECT_EQ(v, (Ints{3, 1, 0, 0, 0, 0x53494D43}));  // "SIMC": the simulated camera's mark
         }
         return r;
       }},
      {"GetSoftwareVersion", ReturnCode::Success,
       [](CameraDriver& d) {
         // Zeros are enough as a start here, since none of the six expected values is 0.
         Ints v{};
         const int32_t r = d.GetSoftwareVersion(&v[0], &v[1], &v[2], &v[3], &v[4], &v[5]);
         if (r == ReturnCode::Success) {
           EXPECT_EQ(v, (Ints{2, 5, 1, 4, 2, 6}));
         }
         return r;
       }},
      {"GetNumberHorizontalSpeeds", ReturnCode::Success,
       [](CameraDriver& d) {
         int32_t n = 0;
         const int32_t r = d.GetNumberHorizontalSpeeds(&n);
         if (r == ReturnCode::Success) {
           EXPECT_EQ(n, 4);
         }
         return r;
       }},
      {"GetHorizontalSpeed", ReturnCode::Success,
       [](CameraDriver& d) {
         int32_t s = 0;
         // Index 3 lies below the count of 4 that the row before expects; a camera with fewer
         // speeds needs another index here.
         const int32_t r = d.GetHorizontalSpeed(3, &s);
         if (r == ReturnCode::Success) {
           EXPECT_EQ(s, 16);
         }
         return r;
       }},
      {"GetNumberVerticalSpeeds", ReturnCode::Success,
       [](CameraDriver& d) {
         int32_t n = 0;
         const int32_t r = d.GetNumberVerticalSpeeds(&n);
         if (r == ReturnCode::Success) {
           EXPECT_EQ(n, 3);
         }
         return r;
       }},
      {"GetVerticalSpeed", ReturnCode::Success,
       [](CameraDriver& d) {
         int32_t s = 0;
         const int32_t r = d.GetVerticalSpeed(2, &s);
         if (r == ReturnCode::Success) {
           EXPECT_EQ(s, 32);
         }
         return r;
       }},
      {"SetHorizontalSpeed", ReturnCode::Success, [](CameraDriver& d) { return d.SetHorizontalSpeed(1); }},
      {"SetVerticalSpeed", ReturnCode::Success, [](CameraDriver& d) { return d.SetVerticalSpeed(2); }},
      {"GetTemperatureRange", ReturnCode::Success,
       [](CameraDriver& d) {
         int32_t lo = 0, hi = 0;
         const int32_t r = d.GetTemperatureRange(&lo, &hi);
         if (r == ReturnCode::Success) {
           EXPECT_EQ(std::make_pair(lo, hi), std::make_pair(-100, 20));
         }
         return r;
       }},
      {"SetTemperature", ReturnCode::Success, [](CameraDriver& d) { return d.SetTemperature(-30); }},
      {"CoolerON", ReturnCode::Success, [](CameraDriver& d) { return d.CoolerON(); }},
      {"GetTemperature", ReturnCode::TemperatureNotReached,
       [](CameraDriver& d) {
         int32_t t = 0;
         const int32_t r = d.GetTemperature(&t);
         if (r == ReturnCode::TemperatureNotReached) {
           // The temperature is still at the top of the range checked above, far from the -30 set
           // two rows earlier, which is why this row expects TemperatureNotReached and checks its
           // output under that code instead of Success.
           EXPECT_EQ(t, 20);
         }
         return r;
       }},
      {"CoolerOFF", ReturnCode::Success, [](CameraDriver& d) { return d.CoolerOFF(); }},
      {"SetReadMode", ReturnCode::Success, [](CameraDriver& d) { return d.SetReadMode(0); }},
      {"SetAcquisitionMode", ReturnCode::Success, [](CameraDriver& d) { return d.SetAcquisitionMode(3); }},
      {"SetExposureTime", ReturnCode::Success, [](CameraDriver& d) { return d.SetExposureTime(0.25f); }},
      {"SetAccumulationCycleTime", ReturnCode::Success,
       [](CameraDriver& d) { return d.SetAccumulationCycleTime(0.5f); }},
      {"SetKineticCycleTime", ReturnCode::Success, [](CameraDriver& d) { return d.SetKineticCycleTime(2.0f); }},
      {"SetNumberAccumulations", ReturnCode::Success, [](CameraDriver& d) { return d.SetNumberAccumulations(3); }},
      {"SetNumberKinetics", ReturnCode::Success, [](CameraDriver& d) { return d.SetNumberKinetics(2); }},
      {"GetAcquisitionTimings", ReturnCode::Success,
       [](CameraDriver& d) {
         float e = 0, a = 0, k = 0;
         const int32_t r = d.GetAcquisitionTimings(&e, &a, &k);
         if (r == ReturnCode::Success) {
           EXPECT_FLOAT_EQ(e, 0.25f);
           EXPECT_FLOAT_EQ(a, 0.5f);  // the set cycle: exposure and a full vertical binning readout take less
           // The set kinetic cycle holds because the three accumulations of 0.5 s need only 1.5 s
           // of its 2 s. Raising the count or the accumulation cycle in the rows above could
           // change this value.
           EXPECT_FLOAT_EQ(k, 2.0f);
         }
         return r;
       }},
      {"SetFullImage", ReturnCode::Success, [](CameraDriver& d) { return d.SetFullImage(2, 4); }},
      {"SetImage", ReturnCode::Success, [](CameraDriver& d) { return d.SetImage(2, 2, 1, 1024, 1, 256); }},
      {"SetSingleTrack", ReturnCode::Success, [](CameraDriver& d) { return d.SetSingleTrack(128, 20); }},
      {"SetMultiTrack", ReturnCode::Success,
       [](CameraDriver& d) {
         int32_t bottom = 0, gap = 0;
         const int32_t r = d.SetMultiTrack(4, 10, 0, &bottom, &gap);
         // 216 spare rows: gaps of 216 / 5 = 43, the 169 rows used centred from row 44.
         if (r == ReturnCode::Success) {
           // Four tracks of 10 rows leave 256 - 40 = 216 rows. With gaps of 43 the tracks span 4 *
           // 10 + 3 * 43 = 169 rows, and of the other 87 rows 43 lie below the first track, so it
           // starts at row 44, counted from 1.
           EXPECT_EQ(std::make_pair(bottom, gap), std::make_pair(44, 43));
         }
         return r;
       }},
      {"SetRandomTracks", ReturnCode::Success,
       [](CameraDriver& d) {
         // Two tracks with two values each. The count is the only size the driver gets, so the
         // array must hold at least twice as many values.
         int32_t tracks[] = {10, 20, 30, 40};
         return d.SetRandomTracks(2, tracks);
       }},
      {"SetComplexImage", ReturnCode::Success,
       [](CameraDriver& d) {
         // Two areas with six values each, 2 * 6 = 12 in all; a larger count without more values
         // would let the driver read past the end.
         int32_t areas[] = {1, 1, 1, 1024, 1, 10, 2, 2, 1, 512, 11, 30};
         return d.SetComplexImage(2, areas);
       }},
      {"SetShutter", ReturnCode::Success, [](CameraDriver& d) { return d.SetShutter(1, 0, 10, 20); }},
      {"SetTriggerMode", ReturnCode::Success, [](CameraDriver& d) { return d.SetTriggerMode(0); }},
      {"OutAuxPort", ReturnCode::Success, [](CameraDriver& d) { return d.OutAuxPort(2, 1); }},
      {"InAuxPort", ReturnCode::Success,
       [](CameraDriver& d) {
         // Expects the 1 that the row before put out on port 2. Starting at -1 shows that the
         // driver really wrote the state.
         int32_t state = -1;
         const int32_t r = d.InAuxPort(2, &state);
         if (r == ReturnCode::Success) {
           EXPECT_EQ(state, 1);
         }
         return r;
       }},
      {"I2CBurstWrite", ReturnCode::Success,
       [](CameraDriver& d) {
         uint8_t bytes[] = {0x11, 0x22, 0x33};
         return d.I2CBurstWrite(0x50, 3, bytes);
       }},
      {"I2CBurstRead", ReturnCode::Success,
       [](CameraDriver& d) {
         // The first three bytes must be those that the row before wrote to the same address,
         // 0x50. The fourth is a guard: 0xEE has to survive, which shows that a read of 3 bytes
         // writes no more than 3.
         std::array<uint8_t, 4> bytes{0, 0, 0, 0xEE};
         const int32_t r = d.I2CBurstRead(0x50, 3, bytes.data());
         if (r == ReturnCode::Success) {
           EXPECT_EQ(bytes, (std::array<uint8_t, 4>{0x11, 0x22, 0x33, 0xEE}));
         }
         return r;
       }},
      {"StartAcquisition", ReturnCode::Success, [](CameraDriver& d) { return d.StartAcquisition(); }},
      {"GetStatus", ReturnCode::Success,
       [](CameraDriver& d) {
         // The acquisition started in the row before must still be running, so a long pause
         // between the two rows would change the status.
         int32_t status = 0;
         const int32_t r = d.GetStatus(&status);
         if (r == ReturnCode::Success) {
           EXPECT_EQ(status, ReturnCode::Acquiring);  // two kinetic cycles of 2 s
         }
         return r;
       }},
      {"AbortAcquisition", ReturnCode::Success, [](CameraDriver& d) { return d.AbortAcquisition(); }},
      {"GetAcquiredData", ReturnCode::AcquisitionErrors,  // the aborted acquisition left no data
       [](CameraDriver& d) {
         std::vector<int32_t> data(4096);
         // The size is passed in int32_t elements, not in bytes.
         return d.GetAcquiredData(data.data(), static_cast<int32_t>(data.size()));
       }},
      {"ShutDown", ReturnCode::Success, [](CameraDriver& d) { return d.ShutDown(); }},
  };
}

}  // namespace

const std::vector<DriverCall>& DriverCalls() {
  // Built on the first call and kept, so callers share one list in one order.
  static const std::vector<DriverCall> calls = Build();
  return calls;
}

}  // namespace ccdlink::test
