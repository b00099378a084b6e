/*
 * Takes one exposure with a camera behind a CcdLink and returns it as a Frame. Acquire derives the
 * data's shape from the detector size through DataShape, sends the settings, starts the exposure
 * and polls the status until the camera is idle. Only then does it ask for timings and temperature
 * and download the values. The settings have to be sent before StartAcquisition, and the shape
 * computed at the start also fixes the size of the download.
 */
#include "Acquisition.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <thread>

#include "ErrorText.h"
#include "Options.h"
#include "Timestamp.h"

namespace ccdlink::tools {
namespace {

using Steady = std::chrono::steady_clock;

double SecondsSince(Steady::time_point t) { return std::chrono::duration<double>(Steady::now() - t).count(); }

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

// Random-track is not in the list, so its name is refused here although ReadModeName can print it.
ReadMode ParseReadMode(const std::string& text) {
  for (ReadMode m : {ReadMode::Fvb, ReadMode::SingleTrack, ReadMode::MultiTrack, ReadMode::Image}) {
    if (text == ReadModeName(m)) return m;
  }
  throw UsageError("--read-mode: '" + text + "' is not one of fvb, single-track, multi-track, image");
}

namespace {
// Without a given height a track gets half of its equal share of the rows, from 1 to 20: two
// tracks on 40 rows get 10 each, on 256 rows 20 rather than 64.
int32_t DefaultTrackHeight(const AcquireSettings& s, int32_t height) {
  if (s.trackHeight > 0) return s.trackHeight;
  const int32_t tracks = s.mode == ReadMode::MultiTrack ? std::max(1, s.tracks) : 1;
  return std::max(1, std::min(height / (2 * tracks), 20));
}
}  // namespace

std::pair<int32_t, int32_t> DataShape(const AcquireSettings& s, int32_t width, int32_t height) {
  // Tracks are read at the full width of the detector; binning applies to images.
  switch (s.mode) {
    case ReadMode::Fvb:
    case ReadMode::SingleTrack: return {width, 1};
    case ReadMode::MultiTrack: return {width, s.tracks};
    case ReadMode::RandomTrack: return {width, s.tracks};
    // The division drops an incomplete bin at the edge: 1024 columns binned by 3 give 341 values.
    // A bin larger than the detector gives 0, which Acquire refuses.
    case ReadMode::Image: return {width / std::max(1, s.hbin), height / std::max(1, s.vbin)};
  }
  return {0, 0};
}

Frame Acquire(CcdLink& link, const AcquireSettings& s, bool progressBar, const Cancellation& cancel) {
  int32_t width = 0, height = 0;
  link.GetDetector(width, height);
  const auto [columns, rows] = DataShape(s, width, height);
  if (columns < 1 || rows < 1) throw std::runtime_error("the binning leaves no pixels on a " + std::to_string(width) + " x " + std::to_string(height) + " detector");
  // Multiplied in 64 bits, since the limit below has to see the true product; the download counts
  // and indexes in int32_t.
  const int64_t total = static_cast<int64_t>(columns) * rows;
  if (total > INT32_MAX) throw std::runtime_error("the image is too large");

  link.SetAcquisitionMode(s.accumulations > 1 ? 2 : 1);
  link.SetNumberAccumulations(s.accumulations);
  link.SetReadMode(static_cast<int32_t>(s.mode));
  // The area is a whole number of bins, so that any binning fits any detector. Tracks are read
  // unbinned (the option parser refuses --bin for them).
  const bool image = s.mode == ReadMode::Image;
  const int32_t hbin = image ? s.hbin : 1;
  const int32_t vbin = image ? s.vbin : 1;
  // Both ends are whole bins: 1024 columns binned by 3 end at 1023, 1000 rows at 999.
  link.SetImage(hbin, vbin, 1, columns * hbin, 1, (height / vbin) * vbin);
  if (s.mode == ReadMode::SingleTrack) {
    // Rows count from 1, so the default centre of 256 rows is 129.
    link.SetSingleTrack(s.trackCenter > 0 ? s.trackCenter : height / 2 + 1, DefaultTrackHeight(s, height));
  } else if (s.mode == ReadMode::MultiTrack) {
    int32_t number = s.tracks, trackHeight = DefaultTrackHeight(s, height), offset = s.trackOffset, bottom = 0, gap = 0;
    link.SetMultiTrack(number, trackHeight, offset, bottom, gap);
  }
  link.SetExposureTime(static_cast<float>(s.exposure));

  Frame frame;
  frame.width = columns;
  frame.height = rows;
  frame.spectral = s.mode != ReadMode::Image;
  frame.detectorWidth = width;
  frame.detectorHeight = height;
  frame.readMode = ReadModeName(s.mode);
  frame.hbin = hbin;
  // Outside image mode the frame records the full detector height as its vertical bin, although
  // SetImage was given 1.
  frame.vbin = s.mode == ReadMode::Image ? s.vbin : height;
  frame.accumulations = s.accumulations;
  frame.exposure = s.exposure;
  frame.dateObs = UtcTimestamp();
  link.StartAcquisition();

  // Wait for the camera to be idle again, for at most the exposures plus a generous readout time.
  const auto start = Steady::now();
  // Twice the total exposure plus a minute: 10 accumulations of 0.5 s may take 70 s.
  const double limit = s.exposure * s.accumulations * 2 + 60;
  for (;;) {
    int32_t status = 0;
    link.GetStatus(status);
    // Tested before cancellation and time limit, so an acquisition that has just finished is still
    // downloaded.
    if (status == ReturnCode::Idle) break;
    if (cancel.Requested() || SecondsSince(start) > limit) {
      int32_t abortStatus = 0;
      // A failing abort is swallowed, so that the caller learns why the wait ended and not that
      // the link failed too.
      try {
        link.AbortAcquisition(abortStatus);
      } catch (const LinkError&) {
      }
      if (cancel.Requested()) throw Interrupted();
      throw std::runtime_error("the camera did not finish the acquisition within " + std::to_string(static_cast<int>(limit)) + " s (status " + std::to_string(status) + ": " + CodeText(status) + ")");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }

  float exposure = 0, accumulate = 0, kinetic = 0;
  try {
    link.GetAcquisitionTimings(exposure, accumulate, kinetic);
    frame.exposure = exposure;
  } catch (const LinkError&) {
    // The requested exposure stays in the header.
  }
  try {
    int32_t temperature = 0, tempStatus = 0;
    link.GetTemperature(temperature, tempStatus);
    frame.temperature = temperature;
  } catch (const LinkError&) {
    // With the cooler off the temperature is not reported: the header goes without it.
  }

  // The bounds are the first and last index, both included, so total must be at least 1; the shape
  // check above ensures it.
  BoundedArray<int32_t> data(0, static_cast<int32_t>(total - 1));
  const bool bar = progressBar && total > 0;
  if (bar) {
    // Starting from -1 makes even 0 % draw once. The products are 64-bit because done * 100 would
    // overflow int32_t from 21,474,837 values on.
    link.AcquiredDataProgress([last = -1](int32_t done, int32_t all) mutable {
      const int percent = all > 0 ? static_cast<int>(static_cast<int64_t>(done) * 100 / all) : 100;
      if (percent == last) return;  // redraw only when the figure changes
      last = percent;
      const int width = 40;
      const int filled = all > 0 ? static_cast<int>(static_cast<int64_t>(done) * width / all) : width;
      // The carriage return redraws the same line. The precision cuts the 40 marks to the filled
      // part and the empty string is padded to the rest: 50 % prints 20 marks and 20 spaces.
      std::fprintf(stderr, "\rdownloading [%.*s%*s] %3d%%", filled, "########################################",
                   width - filled, "", percent);
      std::fflush(stderr);
    });
  }
  try {
    link.GetAcquiredData(data, static_cast<int32_t>(total));
  } catch (...) {
    // The callback is removed on failure as on success, because the link outlives this call and a
    // later download would draw this bar again.
    link.AcquiredDataProgress(nullptr);
    if (bar) std::fputc('\n', stderr);
    throw;
  }
  link.AcquiredDataProgress(nullptr);
  if (bar) std::fputc('\n', stderr);
  frame.values = std::move(data.Values());
  return frame;
}

}  // namespace ccdlink::tools
