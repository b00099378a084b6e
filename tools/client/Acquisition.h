#pragma once
// One acquisition: the camera set up, exposed, waited for and read out into a frame.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Cancellation.h"
#include "Frame.h"
#include "ccdlink/CcdLink.h"

namespace ccdlink::tools {

/// Read modes as the driver numbers them.
enum class ReadMode : int32_t { Fvb = 0, MultiTrack = 1, RandomTrack = 2, SingleTrack = 3, Image = 4 };

/// "fvb", "multi-track", "random-track", "single-track", "image".
std::string ReadModeName(ReadMode mode);
/// A read mode by its name, in any letter case; throws UsageError.
ReadMode ParseReadMode(const std::string& text);

/// Shutter modes and trigger modes as the driver numbers them.
enum class ShutterMode : int32_t { Auto = 0, Open = 1, Closed = 2 };
enum class TriggerMode : int32_t { Internal = 0, External = 1 };

/// What a frame is taken for. Dark and bias frames are taken with the shutter closed, a bias
/// with no exposure time.
enum class FrameType { Light, Bias, Dark, Flat };

/// "light", "bias", "dark", "flat".
std::string FrameTypeName(FrameType type);

/// A rectangle of the detector: its columns and rows, 1-based, both ends included.
struct Region {
  PixelRange columns;
  PixelRange rows;
};

/// "1:512,101:200": columns, then rows.
std::string RegionText(const Region& region);

struct AcquireSettings {
  double exposure = 0.1;  ///< seconds
  ReadMode mode = ReadMode::Image;
  int32_t hbin = 1;
  int32_t vbin = 1;
  int32_t accumulations = 1;
  int32_t tracks = 2;                 ///< multi-track: number of tracks
  int32_t trackHeight = 0;            ///< single and multi-track; 0: a sensible default for the detector
  int32_t trackCenter = 0;            ///< single track: centre row (1-based); 0: the middle
  int32_t trackOffset = 0;            ///< multi-track
  std::vector<PixelRange> trackRows;  ///< random-track: first and last row of each track
  int32_t hspeed = 0;                 ///< horizontal speed index
  int32_t vspeed = 0;                 ///< vertical speed index
  ShutterMode shutter = ShutterMode::Auto;
  bool shutterTtlHigh = true;  ///< the shutter opens on a high TTL level (else on a low one)
  int32_t shutterOpening = 0;  ///< milliseconds the shutter takes to open
  int32_t shutterClosing = 0;  ///< milliseconds the shutter takes to close
  FrameType frameType = FrameType::Light;
  /// image: the area read out, as whole bins from its first column and row; none: the whole
  /// detector.
  std::optional<Region> region;
  TriggerMode trigger = TriggerMode::Internal;
  std::optional<int32_t> setPoint;  ///< cool to this before the exposure (degrees C)
  /// Piece requests kept in flight during the download (1: one after the other, which any
  /// server answers; more only against a server of this version).
  int32_t pipeline = 1;
};

/// Values per row and rows that an acquisition delivers for a detector of width x height.
std::pair<int32_t, int32_t> DataShape(const AcquireSettings& settings, int32_t width, int32_t height);

/// How long an acquisition takes and when the client gives up on it.
struct TimeLimit {
  double expected = 0;      ///< seconds
  double limit = 0;         ///< seconds
  bool fromCamera = false;  ///< taken from the camera's timings
};

/// From the camera's timings (exposure, accumulation cycle, kinetic cycle, as
/// GetAcquisitionTimings gives them) for n accumulations: the cycles times their count, plus
/// a tenth and 10 s. Timings that are missing or not plausible fall back to the requested
/// exposure: twice the exposures plus 60 s.
TimeLimit AcquisitionTimeLimit(std::optional<std::array<float, 3>> timings, double requestedExposure,
                               int32_t accumulations);

/// What an acquisition lets its caller see and decide while it runs.
struct AcquireHooks {
  Cancellation* cancel = nullptr;     ///< must be given
  std::function<double()> now;        ///< seconds on a steady clock; empty: the system's
  std::function<void(double)> sleep;  ///< waits that many seconds; empty: the system's
  /// While the camera exposes and reads out: seconds since the start and seconds expected.
  std::function<void(double elapsed, double expected)> exposing;
  /// After each piece of the download: values done and in all.
  std::function<void(int32_t done, int32_t total)> downloading;
};

/// Sets up the camera, exposes, waits for it to be idle (up to the time limit from its
/// timings), reads the temperature and downloads the data into memory committed as it
/// arrives. The download is a finishing stretch of the cancellation: one request is noticed,
/// the second stops it. Throws LinkError, ImageTooLarge (before the exposure), Interrupted
/// (the acquisition aborted) or std::runtime_error.
Frame Acquire(CcdLink& link, const AcquireSettings& settings, const AcquireHooks& hooks);

}  // namespace ccdlink::tools
