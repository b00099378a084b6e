/*
 * Drives the cooler over a link and, when asked to wait, polls the temperature until a goal, a
 * time limit or a cancellation ends the loop. Both waits print alike: a live line is overwritten
 * by each reading, otherwise a line is printed only when its text has changed. Cool leaves the
 * cooler on however its wait ends, while Warm switches it off whichever way its polling ends.
 */
#include "Cooling.h"

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "ErrorText.h"

namespace ccdlink::tools {
namespace {

using Steady = std::chrono::steady_clock;

double SecondsSince(Steady::time_point t) { return std::chrono::duration<double>(Steady::now() - t).count(); }

}  // namespace

bool Cool(CcdLink& link, int32_t target, bool wait, double timeoutSeconds, bool liveLine, const Cancellation& cancel) {
  link.SetTemperature(target);
  link.CoolerOn();
  if (!wait) return true;
  const auto start = Steady::now();
  std::string last;
  bool stable = false;
  for (;;) {
    int32_t temperature = 0, status = 0;
    link.GetTemperature(temperature, status);
    char line[160];
    std::snprintf(line, sizeof line, "temperature %4d C  target %d C  %s", temperature, target,
                  CodeText(status).c_str());
    if (liveLine) {
      // The carriage return goes back to the line's start, and padding to 100 columns blanks what
      // is left of a longer text.
      std::fprintf(stdout, "\r%-100s", line);
      std::fflush(stdout);
    } else if (line != last) {
      std::fprintf(stdout, "%s\n", line);
      std::fflush(stdout);
    }
    last = line;
    // Tested before cancellation and the time limit, so a stable reading counts even when it comes
    // late.
    if (status == ReturnCode::TemperatureStabilized) {
      stable = true;
      break;
    }
    if (cancel.Requested()) {
      if (liveLine) std::fputc('\n', stdout);
      throw Interrupted();
    }
    if (timeoutSeconds > 0 && SecondsSince(start) > timeoutSeconds) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(liveLine ? 200 : 100));
  }
  if (liveLine) std::fputc('\n', stdout);
  return stable;
}

bool Warm(CcdLink& link, bool wait, int32_t target, double timeoutSeconds, bool liveLine, const Cancellation& cancel) {
  if (!wait) {
    link.CoolerOFF();
    return true;
  }
  int32_t lowest = 0, highest = 0;
  link.GetTemperatureRange(lowest, highest);
  // The target only ends the wait; it is not the set point.
  link.SetTemperature(highest);
  link.CoolerOn();
  const auto start = Steady::now();
  std::string last;
  bool reached = false;
  try {
    for (;;) {
      int32_t temperature = 0, status = 0;
      link.GetTemperature(temperature, status);
      char line[160];
      std::snprintf(line, sizeof line, "warming: temperature %4d C, the cooler goes off at %d C", temperature, target);
      if (liveLine) {
        std::fprintf(stdout, "\r%-100s", line);
      } else if (line != last) {
        std::fprintf(stdout, "%s\n", line);
      }
      std::fflush(stdout);
      last = line;
      // With a target of -20, a reading of -21 goes on and -20 ends the loop.
      if (temperature >= target) {
        reached = true;
        break;
      }
      if (cancel.Requested()) throw Interrupted();
      if (timeoutSeconds > 0 && SecondsSince(start) > timeoutSeconds) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(liveLine ? 200 : 100));
    }
  } catch (...) {
    if (liveLine) std::fputc('\n', stdout);
    // Reached by a cancellation and by a failed reading alike; the rethrow hands the caller the
    // first error.
    link.CoolerOFF();
    throw;
  }
  if (liveLine) std::fputc('\n', stdout);
  link.CoolerOFF();
  return reached;
}

}  // namespace ccdlink::tools
