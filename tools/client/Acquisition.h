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
#include "OutputFiles.h"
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

/// A detector area, 1-based, both ends included.
struct Region {
  PixelRange columns;
  PixelRange rows;
};

/// "1:512,101:200": columns, then rows, as --region takes them.
std::string RegionText(const Region& region);

struct AcquireSettings {
  double exposure = 0.1;  ///< seconds
  ReadMode mode = ReadMode::Image;
  int32_t hbin = 1;
  int32_t vbin = 1;
  int32_t accumulations = 1;              ///< exposures summed into each frame
  std::optional<double> accumulateCycle;  ///< seconds from one accumulation to the next; none: the fastest
  int32_t kinetics = 1;                   ///< frames of a kinetic series (1: one frame)
  std::optional<double> kineticCycle;     ///< seconds from one frame of the series to the next; none: the fastest
  std::optional<Region> region;           ///< image: the area read out (binned within it); none: the detector
  int32_t tracks = 2;                     ///< multi-track: number of tracks
  int32_t trackHeight = 0;                ///< single and multi-track; 0: a sensible default for the detector
  int32_t trackCenter = 0;                ///< single track: centre row (1-based); 0: the middle
  int32_t trackOffset = 0;                ///< multi-track
  std::vector<PixelRange> trackRows;      ///< random-track: first and last row of each track
  int32_t hspeed = 0;                     ///< horizontal speed index
  int32_t vspeed = 0;                     ///< vertical speed index
  ShutterMode shutter = ShutterMode::Auto;
  bool shutterTtlHigh = true;  ///< the shutter opens on a high TTL level (else on a low one)
  int32_t shutterOpening = 0;  ///< milliseconds the shutter takes to open
  int32_t shutterClosing = 0;  ///< milliseconds the shutter takes to close
  FrameType frameType = FrameType::Light;
  TriggerMode trigger = TriggerMode::Internal;
  std::optional<int32_t> setPoint;  ///< cool to this before the exposure (degrees C)
  /// Piece requests kept in flight during the download (1: one after the other, which any
  /// server answers; more only against a server of this version).
  int32_t pipeline = 1;
  /// Download in bulk where the server sends bulk (CcdLink::BulkDownload), else in pieces.
  bool bulk = false;
};

/// Values per row and rows of each frame that an acquisition delivers for a detector of width x
/// height.
std::pair<int32_t, int32_t> DataShape(const AcquireSettings& settings, int32_t width, int32_t height);

/// What the files must know before the exposure: frames per acquisition, and whether a frame
/// is one row.
SeriesPlan PlanOf(const AcquireSettings& settings);

/// A timed series of acquisitions: count of them (0: until stopped), one every `every` seconds
/// from start to start (0: one after the other).
struct SeriesSettings {
  int32_t count = 1;
  double every = 0;
};

/// How long an acquisition takes and when the client gives up on it.
struct TimeLimit {
  double expected = 0;      ///< seconds
  double limit = 0;         ///< seconds
  bool fromCamera = false;  ///< taken from the camera's timings
};

/// From the camera's timings (exposure, accumulation cycle, kinetic cycle, as
/// GetAcquisitionTimings gives them) for n accumulations in each of k frames: the cycles times
/// their count, plus a tenth and 10 s. Timings that are missing or not plausible fall back to
/// the requested exposure: twice the exposures plus 60 s.
TimeLimit AcquisitionTimeLimit(std::optional<std::array<float, 3>> timings, double requestedExposure,
                               int32_t accumulations, int32_t kinetics = 1);

/// What an acquisition lets its caller see and decide while it runs.
struct AcquireHooks {
  Cancellation* cancel = nullptr;     ///< must be given
  std::function<double()> now;        ///< seconds on a steady clock; empty: the system's
  std::function<void(double)> sleep;  ///< waits that many seconds; empty: the system's
  /// While the camera exposes and reads out: seconds since the start and seconds expected.
  std::function<void(double elapsed, double expected)> exposing;
  /// After each piece of the download: values done and in all.
  std::function<void(int32_t done, int32_t total)> downloading;
  /// Once the camera is idle and everything of the header known, before the download: the
  /// frame as it will be, its values still to come.
  std::function<void(const Frame& shape)> downloadBegins;
  /// Each frame (k from 0) once its values are whole in the frame, in order; returns true when
  /// they have been written out (so that they may be given back, see discardWritten).
  std::function<bool(const Frame& series, int32_t k)> frameArrived;
  /// The caller keeps no values beyond what frameArrived writes: a series larger than a
  /// quarter of this computer's memory is then given back to the system frame by frame as it
  /// is written (Frame::discarded), so that one larger than the memory can be taken.
  bool discardWritten = false;
};

/// Sets up the camera, exposes, waits for it to be idle (up to the time limit from its
/// timings), reads the temperature and downloads the data into memory committed as it
/// arrives. The download is a finishing stretch of the cancellation: one request is noticed,
/// the second stops it. Throws LinkError, UsageError (a setting outside what the camera has,
/// naming its range, before the exposure), ImageTooLarge (before the exposure), Interrupted
/// (the acquisition aborted) or std::runtime_error.
Frame Acquire(CcdLink& link, const AcquireSettings& settings, const AcquireHooks& hooks);

/// What a timed series lets its caller do with each acquisition.
struct SeriesHooks {
  /// Before acquisition i (from 0) begins: the hooks it is to have. Empty: those given.
  std::function<AcquireHooks(int32_t i)> hooksFor;
  /// Acquisition i has been taken: the caller writes it (and may keep it).
  std::function<void(int32_t i, Frame& frame)> taken;
  /// Waiting for the next start: seconds to wait still.
  std::function<void(double remaining)> waiting;
};

/// A timed series: count acquisitions (0: until stopped) one every `every` seconds. The whole
/// series is a finishing stretch: a first request to stop ends it after the acquisition under
/// way (which is taken and handed over); a second aborts that acquisition too (Interrupted).
/// Returns how many acquisitions were taken.
int32_t AcquireSeries(CcdLink& link, const AcquireSettings& settings, const SeriesSettings& series,
                      const AcquireHooks& hooks, const SeriesHooks& seriesHooks);

}  // namespace ccdlink::tools
