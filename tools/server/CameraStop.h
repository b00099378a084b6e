#pragma once
// How the server program leaves the camera when it stops.

#include <atomic>

#include "ccdlink/CameraDriver.h"

namespace ccdlink::tools {

/// Turns the cooler off, lets a cold sensor warm up to -20 C (shown on one line; at most
/// `timeout` seconds, and no longer once `signals` counts a second stop request), then shuts
/// the camera down. Every driver failure is reported and passed over.
void StopCamera(CameraDriver& driver, bool warmup, double timeout, const std::atomic<int>& signals);

}  // namespace ccdlink::tools
