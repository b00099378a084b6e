/*
 * Splits a series into single frames and joins frames into a series. SeriesHeader checks the
 * shapes and builds the header with all start times on one clock; SeriesOf calls it first, then
 * copies the values behind it in the same order.
 */
#include "Frame.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "Timestamp.h"

namespace ccdlink::tools {

// k must be from 0 to series.frames - 1, as it is not checked here. The result keeps frames at 1,
// and its frameTimes holds at most its own start.
Frame FrameOfSeries(const Frame& series, int32_t k) {
  Frame f;
  f.width = series.width;
  f.height = series.height;
  f.spectral = series.spectral;
  f.info = series.info;
  const std::size_t n = series.FrameValues();
  f.values = PixelBuffer(n);
  std::copy_n(series.values.data() + static_cast<std::size_t>(k) * n, n, f.values.data());
  f.info.frameNumber = k + 1;
  f.info.seriesFrames = series.frames;
  const auto i = static_cast<std::size_t>(k);
  f.info.frameTimes =
      i < series.info.frameTimes.size() ? std::vector<double>{series.info.frameTimes[i]} : std::vector<double>{};
  return f;
}

Frame SeriesHeader(const std::vector<const Frame*>& frames) {
  if (frames.empty()) throw std::invalid_argument("a series needs at least one frame");
  const Frame& first = *frames.front();
  Frame s;
  s.width = first.width;
  s.height = first.height;
  s.spectral = first.spectral;
  // Starts at 0 because the loop adds each input's count, the first one's included; an input may
  // itself be a series.
  s.frames = 0;
  s.info = first.info;
  s.info.dateEnd = frames.back()->info.dateEnd;
  s.info.frameTimes.clear();
  const auto start = TimestampSeconds(first.info.dateObs);
  for (const Frame* f : frames) {
    if (f->width != first.width || f->height != first.height || f->spectral != first.spectral) {
      throw std::invalid_argument("the frames of a series must all have the same shape");
    }
    s.frames += std::max(1, f->frames);
    const auto begun = TimestampSeconds(f->info.dateObs);
    for (int32_t k = 0; k < std::max(1, f->frames); ++k) {
      const double within = static_cast<std::size_t>(k) < f->info.frameTimes.size() ? f->info.frameTimes[k] : 0;
      // The timestamps are to the millisecond: so are the differences.
      const double after = start && begun ? std::round((*begun - *start) * 1000) / 1000 : 0;
      // An input that began 2.5 s after the first, with a frame 0.1 s into it, gives 2.6. If
      // either start has no readable time, only the time within the input counts.
      s.info.frameTimes.push_back(after + within);
    }
  }
  return s;
}

Frame SeriesOf(const std::vector<const Frame*>& frames) {
  Frame s = SeriesHeader(frames);
  std::size_t total = 0;
  for (const Frame* f : frames) {
    // SeriesHeader does not look at the values, so their number is checked here, before the copy
    // relies on it.
    if (f->values.size() != f->FrameValues() * static_cast<std::size_t>(std::max(1, f->frames))) {
      throw std::invalid_argument("the frames of a series must all have the same shape");
    }
    total += f->values.size();
  }
  s.values = PixelBuffer(total);
  std::size_t at = 0;
  for (const Frame* f : frames) {
    std::copy(f->values.begin(), f->values.end(), s.values.data() + at);
    at += f->values.size();
  }
  return s;
}

}  // namespace ccdlink::tools
