#pragma once
// The simulated camera as the serving object's driver, with the time that the server spends in
// the camera's GetAcquiredData (the camera computing its image into the server's store) kept
// apart, so that the benchmark can tell the download from the camera's own work.

#include <atomic>
#include <memory>

#include "Measure.h"
#include "ccdlink/CameraDriver.h"
#include "ccdlink/SimulatedCamera.h"

namespace ccdlink::bench {

class TimedCamera final : public CameraDriver {
 public:
  explicit TimedCamera(std::shared_ptr<sim::SimulatedCamera> camera) : camera_(std::move(camera)) {}

  /// Wall and CPU seconds spent in GetAcquiredData so far.
  double FillSeconds() const { return fillSeconds_.load(); }
  double FillCpu() const { return fillCpu_.load(); }

  int32_t GetAcquiredData(int32_t* array, int32_t size) override {
    const double t0 = Now(), cpu0 = ThreadCpu();
    const int32_t code = camera_->GetAcquiredData(array, size);
    fillCpu_.store(fillCpu_.load() + ThreadCpu() - cpu0);
    fillSeconds_.store(fillSeconds_.load() + Now() - t0);
    return code;
  }

  int32_t AbortAcquisition() override { return camera_->AbortAcquisition(); }
  int32_t CoolerOFF() override { return camera_->CoolerOFF(); }
  int32_t CoolerON() override { return camera_->CoolerON(); }
  int32_t GetAcquisitionTimings(float* exposure, float* accumulate, float* kinetic) override { return camera_->GetAcquisitionTimings(exposure, accumulate, kinetic); }
  int32_t GetDetector(int32_t* xpixels, int32_t* ypixels) override { return camera_->GetDetector(xpixels, ypixels); }
  int32_t GetHardwareVersion(int32_t* PCB, int32_t* Flex, int32_t* dummy1, int32_t* dummy2, int32_t* dummy3, int32_t* dummy4) override { return camera_->GetHardwareVersion(PCB, Flex, dummy1, dummy2, dummy3, dummy4); }
  int32_t GetHorizontalSpeed(int32_t index, int32_t* speed) override { return camera_->GetHorizontalSpeed(index, speed); }
  int32_t GetNumberHorizontalSpeeds(int32_t* number) override { return camera_->GetNumberHorizontalSpeeds(number); }
  int32_t GetNumberVerticalSpeeds(int32_t* number) override { return camera_->GetNumberVerticalSpeeds(number); }
  int32_t GetSoftwareVersion(int32_t* eprom, int32_t* coffile, int32_t* vxdrev, int32_t* vxdver, int32_t* dllrev, int32_t* dllver) override { return camera_->GetSoftwareVersion(eprom, coffile, vxdrev, vxdver, dllrev, dllver); }
  int32_t GetStatus(int32_t* status) override { return camera_->GetStatus(status); }
  int32_t GetTemperature(int32_t* temperature) override { return camera_->GetTemperature(temperature); }
  int32_t GetTemperatureRange(int32_t* mintemp, int32_t* maxtemp) override { return camera_->GetTemperatureRange(mintemp, maxtemp); }
  int32_t GetVerticalSpeed(int32_t index, int32_t* speed) override { return camera_->GetVerticalSpeed(index, speed); }
  int32_t I2CBurstRead(uint8_t address, int32_t number, uint8_t* data) override { return camera_->I2CBurstRead(address, number, data); }
  int32_t I2CBurstWrite(uint8_t address, int32_t number, uint8_t* data) override { return camera_->I2CBurstWrite(address, number, data); }
  int32_t InAuxPort(int32_t port, int32_t* state) override { return camera_->InAuxPort(port, state); }
  int32_t Initialize(const char* dir) override { return camera_->Initialize(dir); }
  int32_t OutAuxPort(int32_t port, int32_t state) override { return camera_->OutAuxPort(port, state); }
  int32_t SetAccumulationCycleTime(float time) override { return camera_->SetAccumulationCycleTime(time); }
  int32_t SetAcquisitionMode(int32_t mode) override { return camera_->SetAcquisitionMode(mode); }
  int32_t SetComplexImage(int32_t numAreas, int32_t* areas) override { return camera_->SetComplexImage(numAreas, areas); }
  int32_t SetExposureTime(float time) override { return camera_->SetExposureTime(time); }
  int32_t SetFullImage(int32_t hbin, int32_t vbin) override { return camera_->SetFullImage(hbin, vbin); }
  int32_t SetHorizontalSpeed(int32_t index) override { return camera_->SetHorizontalSpeed(index); }
  int32_t SetImage(int32_t hbin, int32_t vbin, int32_t hstart, int32_t hend, int32_t vstart, int32_t vend) override { return camera_->SetImage(hbin, vbin, hstart, hend, vstart, vend); }
  int32_t SetKineticCycleTime(float time) override { return camera_->SetKineticCycleTime(time); }
  int32_t SetMultiTrack(int32_t number, int32_t height, int32_t offset, int32_t* bottom, int32_t* gap) override { return camera_->SetMultiTrack(number, height, offset, bottom, gap); }
  int32_t SetNumberAccumulations(int32_t number) override { return camera_->SetNumberAccumulations(number); }
  int32_t SetNumberKinetics(int32_t number) override { return camera_->SetNumberKinetics(number); }
  int32_t SetRandomTracks(int32_t numTracks, int32_t* areas) override { return camera_->SetRandomTracks(numTracks, areas); }
  int32_t SetReadMode(int32_t mode) override { return camera_->SetReadMode(mode); }
  int32_t SetShutter(int32_t type, int32_t mode, int32_t closingtime, int32_t openingtime) override { return camera_->SetShutter(type, mode, closingtime, openingtime); }
  int32_t SetSingleTrack(int32_t centre, int32_t height) override { return camera_->SetSingleTrack(centre, height); }
  int32_t SetTemperature(int32_t temperature) override { return camera_->SetTemperature(temperature); }
  int32_t SetTriggerMode(int32_t mode) override { return camera_->SetTriggerMode(mode); }
  int32_t SetVerticalSpeed(int32_t index) override { return camera_->SetVerticalSpeed(index); }
  int32_t ShutDown() override { return camera_->ShutDown(); }
  int32_t StartAcquisition() override { return camera_->StartAcquisition(); }

 private:
  std::shared_ptr<sim::SimulatedCamera> camera_;
  // Written by the serving thread only, read by the measuring one.
  std::atomic<double> fillSeconds_{0};
  std::atomic<double> fillCpu_{0};
};

}  // namespace ccdlink::bench
