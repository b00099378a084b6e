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

class TimedCamera final : public ForwardingDriver {
 public:
  explicit TimedCamera(std::shared_ptr<sim::SimulatedCamera> camera) : ForwardingDriver(std::move(camera)) {}

  /// Wall and CPU seconds spent in GetAcquiredData so far.
  double FillSeconds() const { return fillSeconds_.load(); }
  double FillCpu() const { return fillCpu_.load(); }

  int32_t GetAcquiredData(int32_t* array, int32_t size) override {
    const double t0 = Now(), cpu0 = ThreadCpu();
    const int32_t code = ForwardingDriver::GetAcquiredData(array, size);
    fillCpu_.store(fillCpu_.load() + ThreadCpu() - cpu0);
    fillSeconds_.store(fillSeconds_.load() + Now() - t0);
    return code;
  }

 private:
  // Written by the serving thread only, read by the measuring one.
  std::atomic<double> fillSeconds_{0};
  std::atomic<double> fillCpu_{0};
};

}  // namespace ccdlink::bench
