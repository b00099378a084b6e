#include "PngWriter.h"

#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "Canvas.h"
#include "ErrorText.h"
#include "FileFormat.h"
#include "Glyphs.h"
#include "ccdlink/ReturnCodes.h"

namespace ccdlink::tools {
namespace {

constexpr int kMaxPlotTracks = 8;

std::string Label(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.6g", v);
  return buf;
}

// Tick positions at 1, 2 or 5 times a power of ten, covering [lo, hi].
std::vector<double> Ticks(double lo, double hi, int wanted) {
  std::vector<double> ticks;
  if (!(hi > lo)) return {lo};
  const double raw = (hi - lo) / wanted;
  const double mag = std::pow(10.0, std::floor(std::log10(raw)));
  double step = mag;
  for (double m : {1.0, 2.0, 5.0, 10.0}) {
    step = m * mag;
    if (step >= raw) break;
  }
  for (double t = std::ceil(lo / step) * step; t <= hi + step * 1e-9; t += step)
    ticks.push_back(std::abs(t) < step * 1e-9 ? 0.0 : t);
  return ticks;
}

using RowFiller = std::function<void(int, uint8_t*)>;

// Everything libpng does for one picture; false when cancelled between rows.
bool EncodeAll(png_structp png, png_infop info, std::FILE* out, int width, int height, bool colour,
               const RowFiller& row, uint8_t* buffer, const Cancellation& cancel) {
  png_init_io(png, out);
  png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
               colour ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int y = 0; y < height; ++y) {
    if (y % 64 == 0 && cancel.Requested()) return false;
    row(y, buffer);
    png_write_row(png, buffer);
  }
  png_write_end(png, nullptr);
  return true;
}

// Writes rows that row(y, buffer) fills, top row first. libpng reports errors by a long jump
// back here, past EncodeAll only.
void EncodeRows(std::FILE* out, int width, int height, bool colour, const RowFiller& row, const Cancellation& cancel) {
  std::vector<uint8_t> buffer(static_cast<std::size_t>(width) * (colour ? 3 : 1));
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (!png) throw std::runtime_error("PNG: out of memory");
  png_infop info = png_create_info_struct(png);
  if (!info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    throw std::runtime_error("PNG: encoding failed");
  }
  const bool done = EncodeAll(png, info, out, width, height, colour, row, buffer.data(), cancel);
  png_destroy_write_struct(&png, &info);
  if (!done) throw Interrupted();
}

// An image as greyscale, stretched between robust limits and scaled up by a whole factor
// without smoothing. The first row is drawn at the bottom, as image viewers show FITS files.
// rows: of the image, or of a waterfall (a spectrum per row).
void ImagePng(const Frame& f, int32_t rows, std::FILE* out, const Cancellation& cancel) {
  const auto limits = StretchLimits(f.values);
  const double lo = limits.first, gain = 255.0 / (limits.second - limits.first);
  const int scale = ImageScale(f.width, rows);
  const int width = f.width * scale, height = rows * scale;
  EncodeRows(
      out, width, height, false,
      [&](int y, uint8_t* pixels) {
        const auto source = static_cast<std::size_t>(rows - 1 - y / scale) * static_cast<std::size_t>(f.width);
        for (int x = 0; x < width; ++x) {
          const double v = (f.values[source + static_cast<std::size_t>(x / scale)] - lo) * gain;
          pixels[x] = static_cast<uint8_t>(std::lround(std::clamp(v, 0.0, 255.0)));
        }
      },
      cancel);
}

// "sensor -40 C, stabilized" from what GetTemperature gave at readout.
std::string TemperatureText(const FrameInfo& i) {
  std::string state;
  if (i.temperatureCode) {
    switch (*i.temperatureCode) {
      case ReturnCode::TemperatureStabilized: state = "stabilized"; break;
      case ReturnCode::TemperatureNotStabilized: state = "not stabilized"; break;
      case ReturnCode::TemperatureNotReached: state = "set point not reached"; break;
      case ReturnCode::TemperatureDrift: state = "drifting"; break;
      case ReturnCode::CoolerOff: state = "cooler off"; break;
      default: state = CodeText(*i.temperatureCode); break;
    }
  }
  std::string s = i.temperature ? "sensor " + std::to_string(*i.temperature) + " C" : std::string();
  if (!state.empty()) s += (s.empty() ? "" : ", ") + state;
  return s;
}

// The title: read mode, exposure, start time and temperature.
std::string Title(const Frame& f) {
  const FrameInfo& i = f.info;
  std::string s = i.readMode.empty() ? std::string("spectrum") : i.readMode;
  char exposure[48];
  if (std::isfinite(i.exposure)) {
    std::snprintf(exposure, sizeof exposure, "%g s", static_cast<double>(i.exposure));
  } else {
    std::snprintf(exposure, sizeof exposure, "exposure unknown");
  }
  s += std::string(", ") + exposure;
  if (i.accumulations > 1) s += " x " + std::to_string(i.accumulations);
  if (i.dateObs.size() >= 19) s += ", " + i.dateObs.substr(0, 10) + " " + i.dateObs.substr(11, 8) + " UTC";
  if (const auto t = TemperatureText(i); !t.empty()) s += ", " + t;
  return s;
}

std::string TrackName(const Frame& f, int32_t row) {
  std::string s = "track " + std::to_string(row + 1);
  if (static_cast<std::size_t>(row) < f.info.tracks.size()) {
    const PixelRange r = f.info.tracks[static_cast<std::size_t>(row)];
    s += ": rows " + std::to_string(r.first) + "-" + std::to_string(r.last);
  }
  return s;
}

constexpr Colour kBlack{0, 0, 0}, kGrid{225, 225, 225}, kGrey{90, 90, 90};
constexpr Colour kTrackColours[kMaxPlotTracks] = {{31, 90, 180},  {200, 60, 40},  {40, 150, 60}, {150, 60, 170},
                                                  {230, 130, 20}, {20, 150, 160}, {130, 90, 50}, {220, 60, 150}};

// Where a plot goes on its picture: pixel across, counts up, with room for the labels.
struct PlotArea {
  static constexpr int W = 960, H = 540, left = 124, right = 24, top = 52, bottom = 72;
  static constexpr int pw = W - left - right, ph = H - top - bottom;
  double lo = 0, hi = 1;  ///< counts at the bottom and the top
  double xmax = 1;        ///< the last pixel

  /// The counts of the values with a margin above and below.
  explicit PlotArea(const Frame& f) : xmax(std::max(1, f.width - 1)) {
    const auto [mn, mx] = std::minmax_element(f.values.begin(), f.values.end());
    lo = *mn;
    hi = *mx;
    if (hi <= lo) {
      lo -= 1;
      hi += 1;
    }
    const double pad = (hi - lo) * 0.05;
    lo -= pad;
    hi += pad;
  }
  int X(double x) const { return left + static_cast<int>(std::lround(x / xmax * pw)); }
  int Y(double v) const { return top + ph - static_cast<int>(std::lround((v - lo) / (hi - lo) * ph)); }
};

// The title across the top (at a smaller size when it would not fit), the grid, the axes with
// their ticks and labels.
void DrawAxes(Canvas& c, const PlotArea& a, const std::string& title) {
  const int left = PlotArea::left, top = PlotArea::top, pw = PlotArea::pw, ph = PlotArea::ph;
  const int titleScale = TextWidth(title) <= PlotArea::W - 32 ? 2 : 1;
  DrawText(c, 16, 16, title, kBlack, titleScale);
  int widest = 0;
  for (double t : Ticks(a.lo, a.hi, 6)) {
    const int y = a.Y(t);
    c.Line(left, y, left + pw, y, kGrid);
    c.Line(left - 5, y, left, y, kBlack);
    const auto s = Label(t);
    widest = std::max(widest, TextWidth(s));
    DrawText(c, left - 10 - TextWidth(s), y - TextHeight() / 2, s, kBlack);
  }
  for (double t : Ticks(0, a.xmax, 8)) {
    const int x = a.X(t);
    c.Line(x, top, x, top + ph, kGrid);
    c.Line(x, top + ph, x, top + ph + 5, kBlack);
    const auto s = Label(t);
    DrawText(c, x - TextWidth(s) / 2, top + ph + 10, s, kBlack);
  }
  c.Line(left, top, left, top + ph, kBlack);
  c.Line(left, top + ph, left + pw, top + ph, kBlack);
  DrawText(c, left + pw / 2 - TextWidth("pixel") / 2, top + ph + 38, "pixel", kGrey);
  DrawTextUp(c, std::max(4, left - 24 - widest - TextHeight()), top + ph / 2 + TextWidth("counts") / 2, "counts",
             kGrey);
}

// Each row (track) as a line of its own colour.
void DrawTraces(Canvas& c, const PlotArea& a, const Frame& f) {
  for (int32_t row = 0; row < f.height; ++row) {
    const auto base = static_cast<std::size_t>(row) * static_cast<std::size_t>(f.width);
    const Colour colour = kTrackColours[row % kMaxPlotTracks];
    int lastX = a.X(0), lastY = a.Y(f.values[base]);
    for (int32_t x = 1; x < f.width; ++x) {
      const int nx = a.X(x), ny = a.Y(f.values[base + static_cast<std::size_t>(x)]);
      c.Line(lastX, lastY, nx, ny, colour);
      lastX = nx;
      lastY = ny;
    }
    if (f.width == 1) c.Set(lastX, lastY, colour);
  }
}

// A legend for tracks: a short line of each colour with the track's rows, top right.
void DrawLegend(Canvas& c, const Frame& f) {
  int longest = 0;
  for (int32_t row = 0; row < f.height; ++row) longest = std::max(longest, TextWidth(TrackName(f, row)));
  const int lineHeight = TextHeight() + 8, boxW = longest + 56, boxH = f.height * lineHeight + 12;
  const int x0 = PlotArea::left + PlotArea::pw - boxW - 10, y0 = PlotArea::top + 10;
  for (int y = y0; y < y0 + boxH; ++y) c.Line(x0, y, x0 + boxW, y, {255, 255, 255});
  c.Line(x0, y0, x0 + boxW, y0, kGrey);
  c.Line(x0, y0 + boxH, x0 + boxW, y0 + boxH, kGrey);
  c.Line(x0, y0, x0, y0 + boxH, kGrey);
  c.Line(x0 + boxW, y0, x0 + boxW, y0 + boxH, kGrey);
  for (int32_t row = 0; row < f.height; ++row) {
    const int y = y0 + 10 + row * lineHeight;
    const Colour colour = kTrackColours[row % kMaxPlotTracks];
    for (int d = 0; d < 3; ++d)
      c.Line(x0 + 10, y + TextHeight() / 2 - 1 + d, x0 + 40, y + TextHeight() / 2 - 1 + d, colour);
    DrawText(c, x0 + 48, y, TrackName(f, row), kBlack);
  }
}

// Spectra (one row per track) as lines on labelled axes: pixel across, counts up.
void PlotPng(const Frame& f, std::FILE* out, const Cancellation& cancel) {
  Canvas c(PlotArea::W, PlotArea::H);
  const PlotArea area(f);
  DrawAxes(c, area, Title(f));
  DrawTraces(c, area, f);
  if (f.height > 1) DrawLegend(c, f);
  EncodeRows(
      out, PlotArea::W, PlotArea::H, true,
      [&](int y, uint8_t* pixels) {
        std::copy_n(&c.rgb[static_cast<std::size_t>(y) * PlotArea::W * 3], static_cast<std::size_t>(PlotArea::W) * 3,
                    pixels);
      },
      cancel);
}

}  // namespace

int ImageScale(int32_t width, int32_t height) {
  const int32_t longest = std::max(width, height);
  return longest > 0 ? std::max<int32_t>(1, 1024 / longest) : 1;
}

void WritePng(const Frame& f, std::FILE* out, const Cancellation& cancel) {
  if (f.values.empty() || f.width < 1 || f.height < 1) throw std::runtime_error("PNG: no data");
  if (f.frames > 1) {
    // A series of spectra as a waterfall: one row per spectrum, the first at the bottom.
    if (!f.spectral || f.height != 1) throw std::runtime_error(std::string("PNG: ") + kPngSeriesRefusal);
    ImagePng(f, f.frames, out, cancel);
  } else if ((f.spectral && f.height <= kMaxPlotTracks) || f.height == 1) {
    PlotPng(f, out, cancel);
  } else {
    ImagePng(f, f.height, out, cancel);
  }
}

std::pair<double, double> StretchLimits(std::span<const int32_t> values, double lowPercent, double highPercent) {
  if (values.empty()) return {0, 1};
  // Percentiles of a sample of at most ~1M values: exact for all but very large images.
  std::vector<int32_t> sample;
  const std::size_t step = values.size() / (1u << 20) + 1;
  sample.reserve(values.size() / step + 1);
  for (std::size_t i = 0; i < values.size(); i += step) sample.push_back(values[i]);
  auto at = [&](double percent) {
    const auto k = static_cast<std::size_t>(std::lround(percent / 100.0 * static_cast<double>(sample.size() - 1)));
    std::nth_element(sample.begin(), sample.begin() + static_cast<std::ptrdiff_t>(k), sample.end());
    return static_cast<double>(sample[k]);
  };
  double lo = at(lowPercent);
  double hi = at(highPercent);
  if (hi <= lo) hi = lo + 1;
  return {lo, hi};
}

}  // namespace ccdlink::tools
