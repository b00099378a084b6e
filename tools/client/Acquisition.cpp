#include "Acquisition.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <thread>

#include "ErrorText.h"
#include "HeaderCards.h"
#include "Options.h"
#include "System.h"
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

/// A range error in the words of the command line: "--track-center: 300 is out of range 1..256".
UsageError OutOfRange(const std::string& option, int64_t value, int64_t lowest, int64_t highest,
                      const std::string& why) {
  return UsageError("--" + option + ": " + std::to_string(value) + " is out of range " + std::to_string(lowest) + ".." +
                    std::to_string(highest) + " " + why);
}

void CheckWithin(const std::string& option, int64_t value, int64_t lowest, int64_t highest, const std::string& why) {
  if (value < lowest || value > highest) throw OutOfRange(option, value, lowest, highest, why);
}

/// The settings against what the camera has, before anything is set, so that a value it
/// cannot take is refused naming the values it can.
void CheckAgainstCamera(CcdLink& link, const AcquireSettings& s, int32_t width, int32_t height) {
  const std::string rows = "(the detector's rows)";
  switch (s.mode) {
    case ReadMode::Image:
      CheckWithin("bin", s.hbin, 1, width, "(horizontal: the detector's columns)");
      CheckWithin("bin", s.vbin, 1, height, "(vertical: the detector's rows)");
      if (s.region) {
        CheckWithin("region", s.region->columns.last, 1, width, "(its last column: the detector's columns)");
        CheckWithin("region", s.region->rows.last, 1, height, "(its last row: the detector's rows)");
      }
      break;
    case ReadMode::SingleTrack: {
      const int32_t h = DefaultTrackHeight(s, height);
      CheckWithin("track-height", h, 1, height, rows);
      // The camera puts the track's bottom row at centre - height / 2.
      if (s.trackCenter > 0) {
        CheckWithin("track-center", s.trackCenter, 1 + h / 2, height - h + 1 + h / 2,
                    "(the centres at which a track of " + std::to_string(h) + " rows fits on " +
                        std::to_string(height) + " rows)");
      }
      break;
    }
    case ReadMode::MultiTrack: {
      CheckWithin("tracks", s.tracks, 1, height, rows);
      const int32_t h = DefaultTrackHeight(s, height);
      CheckWithin(
          "track-height", h, 1, height / s.tracks,
          "(the rows of each of " + std::to_string(s.tracks) + " tracks on " + std::to_string(height) + " rows)");
      break;
    }
    case ReadMode::RandomTrack:
      for (const PixelRange& r : s.trackRows) CheckWithin("track-rows", r.last, 1, height, rows);
      for (std::size_t i = 1; i < s.trackRows.size(); ++i) {
        if (s.trackRows[i].first <= s.trackRows[i - 1].last) {
          throw UsageError("--track-rows: the tracks must follow each other upward without overlapping (" +
                           std::to_string(s.trackRows[i].first) + " is not above " +
                           std::to_string(s.trackRows[i - 1].last) + ")");
        }
      }
      break;
    case ReadMode::Fvb: break;
  }
  // The set point, the speeds by index: as the camera has them; a camera that does not say
  // is left to refuse itself.
  if (s.setPoint) {
    int32_t lowest = 0, highest = 0;
    try {
      link.GetTemperatureRange(lowest, highest);
    } catch (const LinkError&) {
      lowest = INT32_MIN;
      highest = INT32_MAX;
    }
    CheckWithin("set-point", *s.setPoint, lowest, highest, "(the camera's set points)");
  }
  try {
    int32_t horizontal = 0, vertical = 0;
    link.GetNumberHorizontalSpeeds(horizontal);
    link.GetNumberVerticalSpeeds(vertical);
    if (horizontal > 0) CheckWithin("hspeed", s.hspeed, 0, horizontal - 1, "(the camera's horizontal speeds)");
    if (vertical > 0) CheckWithin("vspeed", s.vspeed, 0, vertical - 1, "(the camera's vertical speeds)");
  } catch (const LinkError&) {
  }
}

/// A frame of the shape the settings give on the camera's detector, its memory reserved before
/// the camera exposes, so that a size this computer cannot hold costs no exposure; it is
/// committed only as the data arrive.
Frame FrameForDetector(CcdLink& link, const AcquireSettings& s, bool discardWritten) {
  int32_t width = 0, height = 0;
  link.GetDetector(width, height);
  CheckAgainstCamera(link, s, width, height);
  const auto [columns, rows] = DataShape(s, width, height);
  if (columns < 1 || rows < 1) {
    if (s.region && s.mode == ReadMode::Image) {
      throw std::runtime_error("the binning leaves no pixels in the region " + RegionText(*s.region));
    }
    throw std::runtime_error("the binning leaves no pixels on a " + std::to_string(width) + " x " +
                             std::to_string(height) + " detector");
  }
  const int32_t frames = std::max(1, s.kinetics);
  std::string size = std::to_string(columns) + " x " + std::to_string(rows);
  if (frames > 1) size = std::to_string(frames) + " frames of " + size;
  const int64_t total = static_cast<int64_t>(columns) * rows * frames;
  if (total > INT32_MAX) {
    throw ImageTooLarge((frames > 1 ? "a series of " : "a ") + size + (frames > 1 ? "" : " image") +
                        " has more values than one download can carry");
  }
  Frame frame;
  try {
    frame.values = PixelBuffer(static_cast<std::size_t>(total), discardWritten);
  } catch (const ImageTooLarge& e) {
    throw ImageTooLarge((frames > 1 ? "a series of " : "a ") + size + (frames > 1 ? " " : " image ") + e.what());
  }
  frame.width = columns;
  frame.height = rows;
  frame.frames = frames;
  frame.spectral = s.mode != ReadMode::Image;
  frame.info.readMode = ReadModeName(s.mode);
  frame.info.detectorWidth = width;
  frame.info.detectorHeight = height;
  frame.info.accumulations = s.accumulations;
  return frame;
}

/// The area read out: a whole number of bins, so that any binning fits any detector (or the
/// region given). Tracks are read unbinned (the option parser refuses --bin for them).
void SetUpArea(CcdLink& link, const AcquireSettings& s, FrameInfo& info) {
  const bool image = s.mode == ReadMode::Image;
  const int32_t height = info.detectorHeight;
  const auto [columns, rows] = DataShape(s, info.detectorWidth, height);
  info.hbin = image ? s.hbin : 1;
  info.vbin = image ? s.vbin : height;
  const int32_t x0 = image && s.region ? s.region->columns.first : 1;
  const int32_t y0 = image && s.region ? s.region->rows.first : 1;
  const int32_t x1 = x0 + columns * info.hbin - 1;
  const int32_t y1 = image ? y0 + rows * s.vbin - 1 : height;
  link.SetImage(info.hbin, image ? s.vbin : 1, x0, x1, y0, y1);
  if (image || s.mode == ReadMode::Fvb) {
    info.columns = PixelRange{x0, x1};
    info.rows = PixelRange{y0, y1};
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
  // Single scan (1), accumulate (2) or a kinetic series (3), each frame of the series the sum
  // of its accumulations.
  const bool kinetic = s.kinetics > 1;
  link.SetAcquisitionMode(kinetic ? 3 : s.accumulations > 1 ? 2 : 1);
  info.acquisitionMode = kinetic ? "kinetics" : s.accumulations > 1 ? "accumulate" : "single-scan";
  link.SetNumberAccumulations(s.accumulations);
  if (kinetic || s.accumulations > 1 || s.accumulateCycle) {
    link.SetAccumulationCycleTime(static_cast<float>(s.accumulateCycle.value_or(0)));
  }
  if (kinetic) {
    link.SetNumberKinetics(s.kinetics);
    link.SetKineticCycleTime(static_cast<float>(s.kineticCycle.value_or(0)));
  }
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
std::optional<std::array<float, 3>> ReadCameraFacts(CcdLink& link, const AcquireSettings& s, Frame& frame) {
  FrameInfo& info = frame.info;
  info.exposure = static_cast<float>(ExposureOf(s));
  std::optional<std::array<float, 3>> timings;
  try {
    std::array<float, 3> t{};
    link.GetAcquisitionTimings(t[0], t[1], t[2]);
    timings = t;
    info.exposure = t[0];
    info.accumulateCycle = t[1];
    if (frame.frames > 1) info.kineticCycle = t[2];
  } catch (const LinkError&) {
  }
  // Each frame of a kinetic series starts one kinetic cycle after the one before, as the
  // camera times it (or, without its timings, as asked).
  if (frame.frames > 1) {
    // The cycle as the header writes it (0.274192, not the single's 0.27419201...).
    const double cycle = info.kineticCycle && std::isfinite(*info.kineticCycle)
                             ? std::strtod(SingleText(*info.kineticCycle).c_str(), nullptr)
                             : s.kineticCycle.value_or(0);
    for (int32_t k = 0; k < frame.frames; ++k) {
      // To 12 digits, so that 3 cycles of 0.1 s are 0.3 s, not 0.30000000000000004.
      char text[32];
      std::snprintf(text, sizeof text, "%.12g", k * cycle);
      info.frameTimes.push_back(std::strtod(text, nullptr));
    }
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
/// download; a second one stops it between pieces. Each frame is handed on as soon as it is
/// whole, and given back when the caller has written it and keeps nothing.
void Download(CcdLink& link, const AcquireSettings& s, const AcquireHooks& hooks, Frame& frame) {
  Cancellation& cancel = *hooks.cancel;
  cancel.Finishing("finishing the download; Ctrl-C again to abort");
  const std::size_t perFrame = frame.FrameValues();
  const double bytes = static_cast<double>(frame.values.size()) * sizeof(int32_t);
  const bool discard = hooks.discardWritten && hooks.frameArrived && bytes > PhysicalMemory() / 4;
  int32_t handed = 0;
  auto handOn = [&](std::size_t done) {
    while (handed < frame.frames && done >= perFrame * static_cast<std::size_t>(handed + 1)) {
      const bool written = hooks.frameArrived ? hooks.frameArrived(frame, handed) : false;
      ++handed;
      if (discard && written) {
        frame.values.DiscardBefore(perFrame * static_cast<std::size_t>(handed));
        frame.discarded = true;
      }
    }
  };
  link.AcquiredDataProgress([&](int32_t done, int32_t all) {
    if (hooks.downloading) hooks.downloading(done, all);
    if (cancel.Requested()) throw Interrupted();
    handOn(static_cast<std::size_t>(done));
  });
  try {
    link.PipelineDepth(s.pipeline);
    link.BulkDownload(s.bulk);
    link.GetAcquiredData(std::span<int32_t>(frame.values), static_cast<int32_t>(frame.values.size()));
  } catch (...) {
    link.AcquiredDataProgress(nullptr);
    throw;
  }
  link.AcquiredDataProgress(nullptr);
  handOn(frame.values.size());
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
  // Tracks are read at the full width of the detector; binning applies to images, within the
  // region when one is given.
  if (s.mode == ReadMode::Image && s.region) {
    width = s.region->columns.last - s.region->columns.first + 1;
    height = s.region->rows.last - s.region->rows.first + 1;
  }
  switch (s.mode) {
    case ReadMode::Fvb:
    case ReadMode::SingleTrack: return {width, 1};
    case ReadMode::MultiTrack: return {width, s.tracks};
    case ReadMode::RandomTrack: return {width, static_cast<int32_t>(s.trackRows.size())};
    case ReadMode::Image: return {width / std::max(1, s.hbin), height / std::max(1, s.vbin)};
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

SeriesPlan PlanOf(const AcquireSettings& s) {
  return {std::max(1, s.kinetics), s.mode == ReadMode::Fvb || s.mode == ReadMode::SingleTrack};
}

TimeLimit AcquisitionTimeLimit(std::optional<std::array<float, 3>> timings, double requestedExposure,
                               int32_t accumulations, int32_t kinetics) {
  const double n = std::max(1, accumulations);
  const double k = std::max(1, kinetics);
  // Beyond about four months, a timing is taken for a fault rather than a plan.
  auto plausible = [](float v) { return std::isfinite(v) && v >= 0 && v < 1e7f; };
  if (timings && plausible((*timings)[0]) && plausible((*timings)[1]) && plausible((*timings)[2])) {
    const auto [exposure, accumulate, kinetic] = *timings;
    const double expected = k * std::max({n * accumulate, n * exposure, static_cast<double>(kinetic)});
    return {expected, expected * 1.1 + 10, true};
  }
  return {requestedExposure * n * k, requestedExposure * n * k * 2 + 60, false};
}

Frame Acquire(CcdLink& link, const AcquireSettings& s, const AcquireHooks& hooks) {
  const Cancellation& cancel = *hooks.cancel;
  Frame frame = FrameForDetector(link, s, hooks.discardWritten);
  SetUpCamera(link, s, frame.info);
  const TimeLimit limit =
      AcquisitionTimeLimit(ReadCameraFacts(link, s, frame), ExposureOf(s), s.accumulations, s.kinetics);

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
  if (hooks.downloadBegins) hooks.downloadBegins(frame);
  Download(link, s, hooks, frame);
  return frame;
}

int32_t AcquireSeries(CcdLink& link, const AcquireSettings& s, const SeriesSettings& series, const AcquireHooks& hooks,
                      const SeriesHooks& seriesHooks) {
  Cancellation& cancel = *hooks.cancel;
  const auto now = hooks.now ? hooks.now : [] {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
  };
  const auto sleep = hooks.sleep ? hooks.sleep : [](double seconds) {
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  };
  constexpr const char* kNotice = "stopping after this acquisition; Ctrl-C again to abort it";
  const double start = now();
  int32_t taken = 0;
  for (int32_t i = 0; series.count == 0 || i < series.count; ++i) {
    // Until the next start, a request stops the series at once: nothing is under way.
    for (;;) {
      if (cancel.AnyRequest()) return taken;
      const double remaining = start + i * series.every - now();
      if (remaining <= 0) break;
      if (seriesHooks.waiting) seriesHooks.waiting(remaining);
      sleep(std::min(remaining, 0.1));
    }
    cancel.Finishing(kNotice);
    AcquireHooks h = seriesHooks.hooksFor ? seriesHooks.hooksFor(i) : hooks;
    h.cancel = &cancel;
    Frame frame = Acquire(link, s, h);
    // The download's own notice gives way to the series' again.
    cancel.Finishing(kNotice);
    ++taken;
    if (seriesHooks.taken) seriesHooks.taken(i, frame);
    if (cancel.Requested()) throw Interrupted();
  }
  return taken;
}

}  // namespace ccdlink::tools
