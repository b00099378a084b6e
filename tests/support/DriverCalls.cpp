#include "support/DriverCalls.h"

#include <gtest/gtest.h>

#include <array>

#include "commands/ConstantsAndDeclares.h"

namespace ccdlink::test {
namespace {

using Ints = std::array<int32_t, 6>;

std::vector<DriverCall> Build() {
  return {
      {"Initialize", DRV_SUCCESS, [](CameraDriver& d) { return d.Initialize("."); }},
      {"GetDetector", DRV_SUCCESS,
       [](CameraDriver& d) {
         int32_t x = 0, y = 0;
         const int32_t r = d.GetDetector(&x, &y);
         if (r == DRV_SUCCESS) {
           EXPECT_EQ(std::make_pair(x, y), std::make_pair(1024, 256));
         }
         return r;
       }},
      {"GetHardwareVersion", DRV_SUCCESS,
       [](CameraDriver& d) {
         Ints v{-1, -1, -1, -1, -1, -1};
         const int32_t r = d.GetHardwareVersion(&v[0], &v[1], &v[2], &v[3], &v[4], &v[5]);
         if (r == DRV_SUCCESS) {
           EXPECT_EQ(v, (Ints{3, 1, 0, 0, 0, 0}));
         }
         return r;
       }},
      {"GetSoftwareVersion", DRV_SUCCESS,
       [](CameraDriver& d) {
         Ints v{};
         const int32_t r = d.GetSoftwareVersion(&v[0], &v[1], &v[2], &v[3], &v[4], &v[5]);
         if (r == DRV_SUCCESS) {
           EXPECT_EQ(v, (Ints{2, 5, 1, 4, 2, 6}));
         }
         return r;
       }},
      {"GetNumberHorizontalSpeeds", DRV_SUCCESS,
       [](CameraDriver& d) {
         int32_t n = 0;
         const int32_t r = d.GetNumberHorizontalSpeeds(&n);
         if (r == DRV_SUCCESS) {
           EXPECT_EQ(n, 4);
         }
         return r;
       }},
      {"GetHorizontalSpeed", DRV_SUCCESS,
       [](CameraDriver& d) {
         int32_t s = 0;
         const int32_t r = d.GetHorizontalSpeed(3, &s);
         if (r == DRV_SUCCESS) {
           EXPECT_EQ(s, 16);
         }
         return r;
       }},
      {"GetNumberVerticalSpeeds", DRV_SUCCESS,
       [](CameraDriver& d) {
         int32_t n = 0;
         const int32_t r = d.GetNumberVerticalSpeeds(&n);
         if (r == DRV_SUCCESS) {
           EXPECT_EQ(n, 3);
         }
         return r;
       }},
      {"GetVerticalSpeed", DRV_SUCCESS,
       [](CameraDriver& d) {
         int32_t s = 0;
         const int32_t r = d.GetVerticalSpeed(2, &s);
         if (r == DRV_SUCCESS) {
           EXPECT_EQ(s, 32);
         }
         return r;
       }},
      {"SetHorizontalSpeed", DRV_SUCCESS, [](CameraDriver& d) { return d.SetHorizontalSpeed(1); }},
      {"SetVerticalSpeed", DRV_SUCCESS, [](CameraDriver& d) { return d.SetVerticalSpeed(2); }},
      {"GetTemperatureRange", DRV_SUCCESS,
       [](CameraDriver& d) {
         int32_t lo = 0, hi = 0;
         const int32_t r = d.GetTemperatureRange(&lo, &hi);
         if (r == DRV_SUCCESS) {
           EXPECT_EQ(std::make_pair(lo, hi), std::make_pair(-100, 20));
         }
         return r;
       }},
      {"SetTemperature", DRV_SUCCESS, [](CameraDriver& d) { return d.SetTemperature(-30); }},
      {"CoolerON", DRV_SUCCESS, [](CameraDriver& d) { return d.CoolerON(); }},
      {"GetTemperature", DRV_TEMP_NOT_REACHED,
       [](CameraDriver& d) {
         int32_t t = 0;
         const int32_t r = d.GetTemperature(&t);
         if (r == DRV_TEMP_NOT_REACHED) {
           EXPECT_EQ(t, 20);
         }
         return r;
       }},
      {"CoolerOFF", DRV_SUCCESS, [](CameraDriver& d) { return d.CoolerOFF(); }},
      {"SetReadMode", DRV_SUCCESS, [](CameraDriver& d) { return d.SetReadMode(0); }},
      {"SetAcquisitionMode", DRV_SUCCESS, [](CameraDriver& d) { return d.SetAcquisitionMode(3); }},
      {"SetExposureTime", DRV_SUCCESS, [](CameraDriver& d) { return d.SetExposureTime(0.25f); }},
      {"SetAccumulationCycleTime", DRV_SUCCESS, [](CameraDriver& d) { return d.SetAccumulationCycleTime(0.5f); }},
      {"SetKineticCycleTime", DRV_SUCCESS, [](CameraDriver& d) { return d.SetKineticCycleTime(2.0f); }},
      {"SetNumberAccumulations", DRV_SUCCESS, [](CameraDriver& d) { return d.SetNumberAccumulations(3); }},
      {"SetNumberKinetics", DRV_SUCCESS, [](CameraDriver& d) { return d.SetNumberKinetics(2); }},
      {"GetAcquisitionTimings", DRV_SUCCESS,
       [](CameraDriver& d) {
         float e = 0, a = 0, k = 0;
         const int32_t r = d.GetAcquisitionTimings(&e, &a, &k);
         if (r == DRV_SUCCESS) {
           EXPECT_FLOAT_EQ(e, 0.25f);
           EXPECT_FLOAT_EQ(a, 0.5f);  // the set cycle: exposure and a full vertical binning readout take less
           EXPECT_FLOAT_EQ(k, 2.0f);
         }
         return r;
       }},
      {"SetFullImage", DRV_SUCCESS, [](CameraDriver& d) { return d.SetFullImage(2, 4); }},
      {"SetImage", DRV_SUCCESS, [](CameraDriver& d) { return d.SetImage(2, 2, 1, 1024, 1, 256); }},
      {"SetSingleTrack", DRV_SUCCESS, [](CameraDriver& d) { return d.SetSingleTrack(128, 20); }},
      {"SetMultiTrack", DRV_SUCCESS,
       [](CameraDriver& d) {
         int32_t bottom = 0, gap = 0;
         const int32_t r = d.SetMultiTrack(4, 10, 0, &bottom, &gap);
         // 216 spare rows: gaps of 216 / 5 = 43, the 169 rows used centred from row 44.
         if (r == DRV_SUCCESS) {
           EXPECT_EQ(std::make_pair(bottom, gap), std::make_pair(44, 43));
         }
         return r;
       }},
      {"SetRandomTracks", DRV_SUCCESS,
       [](CameraDriver& d) {
         int32_t tracks[] = {10, 20, 30, 40};
         return d.SetRandomTracks(2, tracks);
       }},
      {"SetComplexImage", DRV_SUCCESS,
       [](CameraDriver& d) {
         int32_t areas[] = {1, 1, 1, 1024, 1, 10, 2, 2, 1, 512, 11, 30};
         return d.SetComplexImage(2, areas);
       }},
      {"SetShutter", DRV_SUCCESS, [](CameraDriver& d) { return d.SetShutter(1, 0, 10, 20); }},
      {"SetTriggerMode", DRV_SUCCESS, [](CameraDriver& d) { return d.SetTriggerMode(0); }},
      {"OutAuxPort", DRV_SUCCESS, [](CameraDriver& d) { return d.OutAuxPort(2, 1); }},
      {"InAuxPort", DRV_SUCCESS,
       [](CameraDriver& d) {
         int32_t state = -1;
         const int32_t r = d.InAuxPort(2, &state);
         if (r == DRV_SUCCESS) {
           EXPECT_EQ(state, 1);
         }
         return r;
       }},
      {"I2CBurstWrite", DRV_SUCCESS,
       [](CameraDriver& d) {
         uint8_t bytes[] = {0x11, 0x22, 0x33};
         return d.I2CBurstWrite(0x50, 3, bytes);
       }},
      {"I2CBurstRead", DRV_SUCCESS,
       [](CameraDriver& d) {
         std::array<uint8_t, 4> bytes{0, 0, 0, 0xEE};
         const int32_t r = d.I2CBurstRead(0x50, 3, bytes.data());
         if (r == DRV_SUCCESS) {
           EXPECT_EQ(bytes, (std::array<uint8_t, 4>{0x11, 0x22, 0x33, 0xEE}));
         }
         return r;
       }},
      {"StartAcquisition", DRV_SUCCESS, [](CameraDriver& d) { return d.StartAcquisition(); }},
      {"GetStatus", DRV_SUCCESS,
       [](CameraDriver& d) {
         int32_t status = 0;
         const int32_t r = d.GetStatus(&status);
         if (r == DRV_SUCCESS) {
           EXPECT_EQ(status, DRV_ACQUIRING);  // two kinetic cycles of 2 s
         }
         return r;
       }},
      {"AbortAcquisition", DRV_SUCCESS, [](CameraDriver& d) { return d.AbortAcquisition(); }},
      {"GetAcquiredData", DRV_ACQUISITION_ERRORS,  // the aborted acquisition left no data
       [](CameraDriver& d) {
         std::vector<int32_t> data(4096);
         return d.GetAcquiredData(data.data(), static_cast<int32_t>(data.size()));
       }},
      {"ShutDown", DRV_SUCCESS, [](CameraDriver& d) { return d.ShutDown(); }},
  };
}

}  // namespace

const std::vector<DriverCall>& DriverCalls() {
  static const std::vector<DriverCall> calls = Build();
  return calls;
}

}  // namespace ccdlink::test
