#pragma once
/// The camera driver's 40 functions, under the driver's own names and argument order.

#include <cstdint>

namespace ccdlink {

/// Every function returns the driver's 32-bit code (20002 is success). Pointer arguments are
/// written by the driver; array arguments point at the first element of a buffer sized by the
/// caller for the count that goes with it.
class CameraDriver {
 public:
  virtual ~CameraDriver() = default;

  virtual int32_t AbortAcquisition() = 0;
  virtual int32_t CoolerOFF() = 0;
  virtual int32_t CoolerON() = 0;
  virtual int32_t GetAcquiredData(int32_t* array, int32_t size) = 0;
  virtual int32_t GetAcquisitionTimings(float* exposure, float* accumulate, float* kinetic) = 0;
  virtual int32_t GetDetector(int32_t* xpixels, int32_t* ypixels) = 0;
  virtual int32_t GetHardwareVersion(int32_t* PCB, int32_t* Flex, int32_t* dummy1, int32_t* dummy2,
                                     int32_t* dummy3, int32_t* dummy4) = 0;
  virtual int32_t GetHorizontalSpeed(int32_t index, int32_t* speed) = 0;
  virtual int32_t GetNumberHorizontalSpeeds(int32_t* number) = 0;
  virtual int32_t GetNumberVerticalSpeeds(int32_t* number) = 0;
  virtual int32_t GetSoftwareVersion(int32_t* eprom, int32_t* coffile, int32_t* vxdrev, int32_t* vxdver,
                                     int32_t* dllrev, int32_t* dllver) = 0;
  virtual int32_t GetStatus(int32_t* status) = 0;
  virtual int32_t GetTemperature(int32_t* temperature) = 0;
  virtual int32_t GetTemperatureRange(int32_t* mintemp, int32_t* maxtemp) = 0;
  virtual int32_t GetVerticalSpeed(int32_t index, int32_t* speed) = 0;
  virtual int32_t I2CBurstRead(uint8_t address, int32_t number, uint8_t* data) = 0;
  virtual int32_t I2CBurstWrite(uint8_t address, int32_t number, uint8_t* data) = 0;
  virtual int32_t InAuxPort(int32_t port, int32_t* state) = 0;
  virtual int32_t Initialize(const char* dir) = 0;
  virtual int32_t OutAuxPort(int32_t port, int32_t state) = 0;
  virtual int32_t SetAccumulationCycleTime(float time) = 0;
  virtual int32_t SetAcquisitionMode(int32_t mode) = 0;
  virtual int32_t SetComplexImage(int32_t numAreas, int32_t* areas) = 0;
  virtual int32_t SetExposureTime(float time) = 0;
  virtual int32_t SetFullImage(int32_t hbin, int32_t vbin) = 0;
  virtual int32_t SetHorizontalSpeed(int32_t index) = 0;
  virtual int32_t SetImage(int32_t hbin, int32_t vbin, int32_t hstart, int32_t hend, int32_t vstart,
                           int32_t vend) = 0;
  virtual int32_t SetKineticCycleTime(float time) = 0;
  virtual int32_t SetMultiTrack(int32_t number, int32_t height, int32_t offset, int32_t* bottom,
                                int32_t* gap) = 0;
  virtual int32_t SetNumberAccumulations(int32_t number) = 0;
  virtual int32_t SetNumberKinetics(int32_t number) = 0;
  virtual int32_t SetRandomTracks(int32_t numTracks, int32_t* areas) = 0;
  virtual int32_t SetReadMode(int32_t mode) = 0;
  virtual int32_t SetShutter(int32_t type, int32_t mode, int32_t closingtime, int32_t openingtime) = 0;
  virtual int32_t SetSingleTrack(int32_t centre, int32_t height) = 0;
  virtual int32_t SetTemperature(int32_t temperature) = 0;
  virtual int32_t SetTriggerMode(int32_t mode) = 0;
  virtual int32_t SetVerticalSpeed(int32_t index) = 0;
  virtual int32_t ShutDown() = 0;
  virtual int32_t StartAcquisition() = 0;
};

}  // namespace ccdlink
