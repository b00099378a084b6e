#include "Acquisition.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <thread>

#include "ErrorText.h"
#include "Options.h"
#include "Temperature.h"
#include "Timestamp.h"

namespace ccdlink::tools {
namespace {

int32_t DefaultTrackHeight(const AcquireSettings& s, int32_t height) {
  if (s.trackHeight > 0) return s.trackHeight;
  const int32_t tracks = s.mode == ReadMode::MultiTrack ? std::max(1, s.tracks) : 1;
  return std::max(1, std::min(height / (2 * tracks), 20));
}

std::string Lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string Seconds(double s) {
  char text[32];
  std::snprintf(text, sizeof text, "%.0f s", std::ceil(s));
  return text;
}

// The camera is asked for its status less often the longer the acquisition takes.
double PollInterval(double expected) { return std::clamp(expected / 100, 0.01, 0.25); }

// A bias is read out without exposing.
double ExposureOf(const AcquireSettings& s) { return s.frameType == FrameType::Bias ? 0 : s.exposure; }

/// A frame of the shape the settings give on the camera's detector, its memory reserved before
/// the camera exposes, so that a size this computer cannot hold costs no exposure; it is
/// committed only as the data arrive.
Frame FrameForDetector(CcdLink& link, const AcquireSettings& s) {
  int32_t width = 0, height = 0;
  link.GetDetector(width, height);
  const auto [columns, rows] = DataShape(s, width, height);
  if (columns < 1 || rows < 1) {
    if (s.region && s.mode == ReadMode::Image) {
      throw std::runtime_error("the binning leaves no pixels in the region " + RegionText(*s.region));
    }
    throw std::runtime_error("the binning leaves no pixels on a " + std::to_string(width) + " x " +
                             std::to_string(height) + " detector");
  }
  const std::string size = std::to_string(columns) + " x " + std::to_string(rows);
  const int64_t total = static_cast<int64_t>(columns) * rows;
  if (total > INT32_MAX) throw ImageTooLarge("a " + size + " image has more values than one download can carry");

  Frame frame;
  try {
    frame.values = PixelBuffer(static_cast<std::size_t>(total));
  } catch (const ImageTooLarge& e) {
    throw ImageTooLarge("a " + size + " image " + e.what());
  }
  frame.width = columns;
  frame.height = rows;
  frame.spectral = s.mode != ReadMode::Image;
  frame.info.readMode = ReadModeName(s.mode);
  frame.info.detectorWidth = width;
  frame.info.detectorHeight = height;
  frame.info.accumulations = s.accumulations;
  return frame;
}

/// The area read out: a whole number of bins, so that any binning fits any detector. Tracks
/// are read unbinned (the option parser refuses --bin for them).
void SetUpArea(CcdLink& link, const AcquireSettings& s, FrameInfo& info) {
  const bool image = s.mode == ReadMode::Image;
  const int32_t height = info.detectorHeight;
  const auto [columns, rows] = DataShape(s, info.detectorWidth, height);
  // A region is read from its first column and row; the camera refuses one off the detector.
  const int32_t column = image && s.region ? s.region->columns.first : 1;
  const int32_t row = image && s.region ? s.region->rows.first : 1;
  info.hbin = image ? s.hbin : 1;
  info.vbin = image ? s.vbin : height;
  const PixelRange readColumns{column, column + columns * info.hbin - 1};
  const PixelRange readRows{row, image ? row + rows * s.vbin - 1 : height};
  link.SetImage(info.hbin, image ? s.vbin : 1, readColumns.first, readColumns.last, readRows.first, readRows.last);
  if (image || s.mode == ReadMode::Fvb) {
    info.columns = readColumns;
    info.rows = readRows;
  }
}

/// The tracks of the track read modes, and the rows that each value sums.
void SetUpTracks(CcdLink& link, const AcquireSettings& s, FrameInfo& info) {
  const int32_t height = info.detectorHeight;
  if (s.mode == ReadMode::SingleTrack) {
    info.trackCenter = s.trackCenter > 0 ? s.trackCenter : height / 2 + 1;
    info.trackHeight = DefaultTrackHeight(s, height);
    info.vbin = info.trackHeight;
    link.SetSingleTrack(info.trackCenter, info.trackHeight);
  } else if (s.mode == ReadMode::MultiTrack) {
    // The camera places the tracks; the link brings back neither their bottom row nor the gap.
    int32_t number = s.tracks, trackHeight = DefaultTrackHeight(s, height), offset = s.trackOffset, bottom = 0, gap = 0;
    link.SetMultiTrack(number, trackHeight, offset, bottom, gap);
    info.trackCount = s.tracks;
    info.trackHeight = trackHeight;
    info.trackOffset = s.trackOffset;
    info.vbin = trackHeight;
  } else if (s.mode == ReadMode::RandomTrack) {
    BoundedArray<int32_t> list(0, static_cast<int32_t>(2 * s.trackRows.size()) - 1);
    int32_t k = 0;
    for (const PixelRange& r : s.trackRows) {
      list[k++] = r.first;
      list[k++] = r.last;
    }
    int32_t number = static_cast<int32_t>(s.trackRows.size());
    link.SetRandomTrack(number, list);
    info.trackCount = number;
    info.tracks = s.trackRows;
    // Tracks of different heights sum different numbers of rows: VBIN is one track's height
    // only when all have it.
    const int32_t first = s.trackRows.front().last - s.trackRows.front().first + 1;
    const bool same = std::all_of(s.trackRows.begin(), s.trackRows.end(),
                                  [&](const PixelRange& r) { return r.last - r.first + 1 == first; });
    info.vbin = same ? first : 0;
  }
}

/// Everything the settings ask of the camera before the exposure, noted in the frame's
/// information as it is set.
void SetUpCamera(CcdLink& link, const AcquireSettings& s, FrameInfo& info) {
  link.SetAcquisitionMode(s.accumulations > 1 ? 2 : 1);
  link.SetNumberAccumulations(s.accumulations);
  link.SetReadMode(static_cast<int32_t>(s.mode));
  SetUpArea(link, s, info);
  SetUpTracks(link, s, info);
  link.SetHorizontalSpeed(s.hspeed);
  link.SetVerticalSpeed(s.vspeed);
  info.hspeedIndex = s.hspeed;
  info.vspeedIndex = s.vspeed;
  // Dark and bias frames see no light, whatever the shutter mode asked for.
  const bool dark = s.frameType == FrameType::Dark || s.frameType == FrameType::Bias;
  const ShutterMode shutter = dark ? ShutterMode::Closed : s.shutter;
  link.SetShutter(s.shutterTtlHigh ? 1 : 0, static_cast<int32_t>(shutter), s.shutterClosing, s.shutterOpening);
  info.shutter = shutter == ShutterMode::Auto ? "auto" : shutter == ShutterMode::Open ? "open" : "closed";
  info.shutterTtl = s.shutterTtlHigh ? "high" : "low";
  info.shutterOpening = s.shutterOpening;
  info.shutterClosing = s.shutterClosing;
  info.frameType = FrameTypeName(s.frameType);
  link.SetTriggerMode(static_cast<int32_t>(s.trigger));
  info.trigger = s.trigger == TriggerMode::Internal ? "internal" : "external";
  link.SetExposureTime(static_cast<float>(ExposureOf(s)));
  if (s.setPoint) {
    link.SetTemperature(*s.setPoint);
    link.CoolerOn();
    info.setPoint = s.setPoint;
  }
}

/// What the header records of the camera, read before the exposure; returns its timings. A
/// camera that does not answer one of these leaves its keywords out.
std::optional<std::array<float, 3>> ReadCameraFacts(CcdLink& link, const AcquireSettings& s, FrameInfo& info) {
  info.exposure = static_cast<float>(ExposureOf(s));
  std::optional<std::array<float, 3>> timings;
  try {
    std::array<float, 3> t{};
    link.GetAcquisitionTimings(t[0], t[1], t[2]);
    timings = t;
    info.exposure = t[0];
    info.accumulateCycle = t[1];
  } catch (const LinkError&) {
  }
  try {
    int32_t speed = 0;
    link.GetHorizontalSpeed(s.hspeed, speed);
    info.hspeed = speed;
    link.GetVerticalSpeed(s.vspeed, speed);
    info.vspeed = speed;
  } catch (const LinkError&) {
  }
  try {
    std::array<int32_t, 6> v{};
    link.GetHardwareVersion(v[0], v[1], v[2], v[3], v[4], v[5]);
    info.hardwareVersion = v;
    link.GetSoftwareVersion(v[0], v[1], v[2], v[3], v[4], v[5]);
    info.softwareVersion = v;
  } catch (const LinkError&) {
  }
  return timings;
}

/// Asks for the status until the camera is idle. A cancellation, or the time limit passed,
/// aborts the acquisition and throws.
void WaitUntilIdle(CcdLink& link, const TimeLimit& limit, const AcquireHooks& hooks) {
  const Cancellation& cancel = *hooks.cancel;
  const auto now = hooks.now ? hooks.now : [] {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
  };
  const auto sleep = hooks.sleep ? hooks.sleep : [](double seconds) {
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  };
  const double start = now();
  for (;;) {
    int32_t status = 0;
    link.GetStatus(status);
    if (status == ReturnCode::Idle) return;
    const double elapsed = now() - start;
    if (cancel.Requested() || elapsed > limit.limit) {
      int32_t abortStatus = 0;
      try {
        link.AbortAcquisition(abortStatus);
      } catch (const LinkError&) {
      }
      if (cancel.Requested()) throw Interrupted();
      throw std::runtime_error("the camera did not finish the acquisition within " + Seconds(limit.limit) + " (" +
                               (limit.fromCamera ? "expected " + Seconds(limit.expected) + " by its timings"
                                                 : std::string("it gave no usable timings")) +
                               "; status " + std::to_string(status) + ": " + CodeText(status) + ")");
    }
    if (hooks.exposing) hooks.exposing(elapsed, limit.expected);
    sleep(PollInterval(limit.expected));
  }
}

/// Downloads the data into the frame's memory. One Ctrl-C from here on finishes the
/// download; a second one stops it between pieces.
void Download(CcdLink& link, const AcquireSettings& s, const AcquireHooks& hooks, Frame& frame) {
  Cancellation& cancel = *hooks.cancel;
  cancel.Finishing("finishing the download; Ctrl-C again to abort");
  link.AcquiredDataProgress([&](int32_t done, int32_t all) {
    if (hooks.downloading) hooks.downloading(done, all);
    if (cancel.Requested()) throw Interrupted();
  });
  try {
    link.PipelineDepth(s.pipeline);
    link.GetAcquiredData(std::span<int32_t>(frame.values), static_cast<int32_t>(frame.values.size()));
  } catch (...) {
    link.AcquiredDataProgress(nullptr);
    throw;
  }
  link.AcquiredDataProgress(nullptr);
}

}  // namespace

std::string ReadModeName(ReadMode mode) {
  switch (mode) {
    case ReadMode::Fvb: return "fvb";
    case ReadMode::MultiTrack: return "multi-track";
    case ReadMode::RandomTrack: return "random-track";
    case ReadMode::SingleTrack: return "single-track";
    case ReadMode::Image: return "image";
  }
  return "?";
}

ReadMode ParseReadMode(const std::string& text) {
  for (ReadMode m :
       {ReadMode::Fvb, ReadMode::SingleTrack, ReadMode::MultiTrack, ReadMode::RandomTrack, ReadMode::Image}) {
    if (Lower(text) == ReadModeName(m)) return m;
  }
  throw UsageError("--read-mode: '" + text + "' is not one of fvb, single-track, multi-track, random-track, image");
}

std::pair<int32_t, int32_t> DataShape(const AcquireSettings& s, int32_t width, int32_t height) {
  // Tracks are read at the full width of the detector; binning applies to images.
  switch (s.mode) {
    case ReadMode::Fvb:
    case ReadMode::SingleTrack: return {width, 1};
    case ReadMode::MultiTrack: return {width, s.tracks};
    case ReadMode::RandomTrack: return {width, static_cast<int32_t>(s.trackRows.size())};
    case ReadMode::Image: {
      const int32_t columns = s.region ? s.region->columns.last - s.region->columns.first + 1 : width;
      const int32_t rows = s.region ? s.region->rows.last - s.region->rows.first + 1 : height;
      return {columns / std::max(1, s.hbin), rows / std::max(1, s.vbin)};
    }
  }
  return {0, 0};
}

std::string RegionText(const Region& r) {
  return std::to_string(r.columns.first) + ":" + std::to_string(r.columns.last) + "," + std::to_string(r.rows.first) +
         ":" + std::to_string(r.rows.last);
}

std::string FrameTypeName(FrameType type) {
  switch (type) {
    case FrameType::Light: return "light";
    case FrameType::Bias: return "bias";
    case FrameType::Dark: return "dark";
    case FrameType::Flat: return "flat";
  }
  return "?";
}

TimeLimit AcquisitionTimeLimit(std::optional<std::array<float, 3>> timings, double requestedExposure,
                               int32_t accumulations) {
  const double n = std::max(1, accumulations);
  // Beyond about four months, a timing is taken for a fault rather than a plan.
  auto plausible = [](float v) { return std::isfinite(v) && v >= 0 && v < 1e7f; };
  if (timings && plausible((*timings)[0]) && plausible((*timings)[1]) && plausible((*timings)[2])) {
    const auto [exposure, accumulate, kinetic] = *timings;
    const double expected = std::max({n * accumulate, n * exposure, static_cast<double>(kinetic)});
    return {expected, expected * 1.1 + 10, true};
  }
  return {requestedExposure * n, requestedExposure * n * 2 + 60, false};
}

Frame Acquire(CcdLink& link, const AcquireSettings& s, const AcquireHooks& hooks) {
  const Cancellation& cancel = *hooks.cancel;
  Frame frame = FrameForDetector(link, s);
  SetUpCamera(link, s, frame.info);
  const TimeLimit limit = AcquisitionTimeLimit(ReadCameraFacts(link, s, frame.info), ExposureOf(s), s.accumulations);

  if (cancel.Requested()) throw Interrupted();
  frame.info.dateObs = UtcTimestamp();
  link.StartAcquisition();
  WaitUntilIdle(link, limit, hooks);
  frame.info.dateEnd = UtcTimestamp();

  // A camera that does not tell its temperature now leaves it out of the files.
  try {
    const TemperatureReading t = ReadTemperature(link);
    frame.info.temperature = t.value;
    frame.info.temperatureCode = t.code;
  } catch (const LinkError&) {
  }
  Download(link, s, hooks, frame);
  return frame;
}

}  // namespace ccdlink::tools
