#include "CameraStop.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>

#include "ErrorText.h"
#include "ServerOutput.h"
#include "System.h"
#include "ccdlink/ReturnCodes.h"

namespace ccdlink::tools {
namespace {

using Steady = std::chrono::steady_clock;

/// Below this the sensor is left to warm up before the camera is shut down (degrees C).
constexpr double kSafeTemperature = -20;

/// The warm-up as it goes: on a terminal one line, redrawn; elsewhere a line for each change
/// of the temperature, at most every 2 s. A service manager that waits for the stop is told the
/// temperature and asked to wait on, every few seconds.
class WarmUpLine {
 public:
  void Show(int32_t t) {
    const auto now = Steady::now();
    if (now - lastNotified_ >= kNotifyEvery) {
      // The manager waits that long after its own stop time limit for the next message.
      NotifyServiceManager("EXTEND_TIMEOUT_USEC=" + std::to_string(kNotifyEvery.count() * 6 * 1000000) +
                           "\nSTATUS=warming up: sensor at " + std::to_string(t) + " C");
      lastNotified_ = now;
    }
    if (tty_) {
      char text[128];
      std::snprintf(text, sizeof text, "warming up: sensor at %d C, shutting down above %d C (Ctrl-C again to skip) ", t,
                    static_cast<int>(kSafeTemperature));
      PrintInPlace(text);
      shown_ = true;
    } else if (t != lastShown_ && now - lastTime_ >= std::chrono::seconds(2)) {
      Print("warming up: sensor at " + std::to_string(t) + " C");
      lastShown_ = t;
      lastTime_ = now;
    }
  }
  /// Ends the redrawn line, before any other line.
  void End() {
    if (shown_ && tty_) EndInPlace();
    shown_ = false;
  }

 private:
  static constexpr std::chrono::seconds kNotifyEvery{5};
  bool tty_ = LogIsTerminal();
  Steady::time_point lastNotified_ = Steady::now() - std::chrono::hours(1);
  bool shown_ = false;
  int32_t lastShown_ = INT32_MIN;
  Steady::time_point lastTime_ = Steady::now() - std::chrono::hours(1);
};

void WaitForWarmUp(CameraDriver& driver, double timeout, const std::atomic<int>& signals) {
  const auto start = Steady::now();
  WarmUpLine line;
  for (;;) {
    int32_t t = 0;
    const int32_t code = driver.GetTemperature(&t);
    // A temperature is read with every code from the cooler being off to a drift.
    const bool reading = code >= ReturnCode::CoolerOff && code <= ReturnCode::TemperatureDrift;
    if (!reading || t >= kSafeTemperature) break;
    if (std::chrono::duration<double>(Steady::now() - start).count() > timeout) {
      line.End();
      Print("warm-up time limit of " + std::to_string(static_cast<int>(timeout)) + " s reached at " +
            std::to_string(t) + " C");
      return;
    }
    if (signals.load() > 1) {
      line.End();
      Print("warm-up skipped at " + std::to_string(t) + " C");
      return;
    }
    line.Show(t);
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  line.End();
}

}  // namespace

void StopCamera(CameraDriver& driver, bool warmup, double timeout, const std::atomic<int>& signals) {
  try {
    const int32_t code = driver.CoolerOFF();
    Print("cooler off" + (code == ReturnCode::Success ? std::string() : " (" + CodeText(code) + ")"));
    if (warmup) WaitForWarmUp(driver, timeout, signals);
    const int32_t down = driver.ShutDown();
    Print("camera shut down" + (down == ReturnCode::Success ? std::string() : " (" + CodeText(down) + ")"));
  } catch (const LinkError& e) {
    PrintError("stopping the camera: " + FormatError(e));
  }
}

}  // namespace ccdlink::tools
