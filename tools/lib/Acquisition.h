#pragma once
// One acquisition: the camera set up, exposed, waited for and read out into a frame.

#include <cstdint>
#include <string>
#include <utility>

#include "Cancellation.h"
#include "Frame.h"
#include "ccdlink/CcdLink.h"

namespace ccdlink::tools {

/// Read modes as the driver numbers them.
enum class ReadMode : int32_t { Fvb = 0, MultiTrack = 1, RandomTrack = 2, SingleTrack = 3, Image = 4 };

/// "fvb", "multi-track", "single-track", "image".
std::string ReadModeName(ReadMode mode);
ReadMode ParseReadMode(const std::string& text);

struct AcquireSettings {
  double exposure = 0.1;  ///< seconds
  ReadMode mode = ReadMode::Image;
  int32_t hbin = 1;
  int32_t vbin = 1;
  int32_t accumulations = 1;
  int32_t tracks = 2;         ///< multi-track: number of tracks
  int32_t trackHeight = 0;    ///< single and multi-track; 0: a sensible default for the detector
  int32_t trackCenter = 0;    ///< single track: centre row (1-based); 0: the middle
  int32_t trackOffset = 0;    ///< multi-track
};

/// Values per row and rows that an acquisition delivers for a detector of width x height.
std::pair<int32_t, int32_t> DataShape(const AcquireSettings& settings, int32_t width, int32_t height);

/// Sets up the camera, exposes, waits for it to be idle, reads the temperature and timings and
/// downloads the data (with a progress bar on stderr when it is a terminal). Throws LinkError,
/// Interrupted (after aborting the acquisition) or std::runtime_error.
Frame Acquire(CcdLink& link, const AcquireSettings& settings, bool progressBar, const Cancellation& cancel);

}  // namespace ccdlink::tools
