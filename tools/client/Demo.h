#pragma once
// "ccdlink demo": a simulated camera served in this process, driven over loopback TCP.

#include <cstdint>
#include <string>

#include "Cancellation.h"

namespace ccdlink::tools {

extern const char* kDemoUsage;

struct DemoOptions {
  std::string directory = ".";  ///< where the demo files go
  int32_t width = 0;            ///< detector of the simulated camera; 0: its own
  int32_t height = 0;
};

/// Runs the demo, printing what it does; returns the exit status. Throws Interrupted when
/// cancelled, UsageError when its files cannot be written.
int RunDemo(const DemoOptions& options, Cancellation& cancel);

}  // namespace ccdlink::tools
