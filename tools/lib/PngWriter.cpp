/*
 * Turns an acquired frame into the bytes of a PNG held in memory. EncodePng picks one of two
 * renderers: a few spectral rows are drawn as curves on labelled axes, anything else becomes a
 * greyscale picture stretched between two percentiles. Both renderers end in WritePng, which
 * passes 8-bit rows to libpng and collects its output in a vector. An empty frame or a libpng
 * failure ends in a runtime_error.
 */
#include "PngWriter.h"

#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <string>

#include "Canvas.h"
#include "Glyphs.h"

namespace ccdlink::tools {
namespace {

// Six significant digits keep tick labels short: 0.25 stays "0.25", while 1234567 becomes
// "1.23457e+06".
std::string Label(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.6g", v);
  return buf;
}

// Tick positions at 1, 2 or 5 times a power of ten, covering [lo, hi].
std::vector<double> Ticks(double lo, double hi, int wanted) {
  std::vector<double> ticks;
  // The negated test also catches NaN limits, which would otherwise reach the logarithm.
  if (!(hi > lo)) return {lo};
  // For 0 to 899 with 8 ticks wanted, raw is 112.375 and mag 100. A step of 100 is too small, so
  // 200 is taken and the ticks are 0, 200, 400, 600 and 800.
  const double raw = (hi - lo) / wanted;
  const double mag = std::pow(10.0, std::floor(std::log10(raw)));
  double step = mag;
  for (double m : {1.0, 2.0, 5.0, 10.0}) {
    step = m * mag;
    if (step >= raw) break;
  }
  // The small tolerance keeps a last tick that rounding has pushed just past hi, and turns a
  // near-zero sum such as 1e-17 into a plain 0 for its label.
  for (double t = std::ceil(lo / step) * step; t <= hi + step * 1e-9; t += step) ticks.push_back(std::abs(t) < step * 1e-9 ? 0.0 : t);
  return ticks;
}

// The pixels are rows from the top without padding, three bytes each in colour and one in grey, so
// the vector must hold width * height * 3 or width * height bytes.
std::vector<uint8_t> WritePng(int width, int height, bool colour, const std::vector<uint8_t>& pixels) {
  std::vector<uint8_t> out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (!png) throw std::runtime_error("PNG: out of memory");
  png_infop info = png_create_info_struct(png);
  // With no error handler given, libpng reports a failure by jumping back to this setjmp, which
  // then returns non-zero. The structures are freed here before the exception leaves.
  if (!info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    throw std::runtime_error("PNG: encoding failed");
  }
  png_set_write_fn(
      png, &out,
      [](png_structp p, png_bytep data, png_size_t length) {
        // libpng delivers the file in pieces, in order; each is appended to the vector registered
        // as the io pointer.
        auto* v = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(p));
        v->insert(v->end(), data, data + length);
      },
      [](png_structp) {});
  png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
               colour ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  const std::size_t stride = static_cast<std::size_t>(width) * (colour ? 3 : 1);
  for (int y = 0; y < height; ++y) {
    png_write_row(png, const_cast<png_bytep>(&pixels[static_cast<std::size_t>(y) * stride]));
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

// An image as greyscale, stretched between robust limits. The first row is drawn at the
// bottom, as image viewers show FITS files.
std::vector<uint8_t> ImagePng(const Frame& f) {
  const auto [lo, hi] = StretchLimits(f.values);
  // StretchLimits returns hi above lo, so this never divides by zero.
  const double scale = 255.0 / (hi - lo);
  std::vector<uint8_t> pixels(f.values.size());
  for (int32_t y = 0; y < f.height; ++y) {
    const auto src = static_cast<std::size_t>(y) * static_cast<std::size_t>(f.width);
    // Row 0 goes to the last PNG row: with a height of 100, y = 0 lands in row 99.
    const auto dst = static_cast<std::size_t>(f.height - 1 - y) * static_cast<std::size_t>(f.width);
    for (int32_t x = 0; x < f.width; ++x) {
      const double v = (f.values[src + static_cast<std::size_t>(x)] - lo) * scale;
      // Values beyond the percentiles fall outside 0 to 255 and must be clamped before the
      // narrowing cast. With limits 100 and 600, a value of 200 becomes 51.
      pixels[dst + static_cast<std::size_t>(x)] = static_cast<uint8_t>(std::lround(std::clamp(v, 0.0, 255.0)));
    }
  }
  return WritePng(f.width, f.height, false, pixels);
}

// Spectra (one row per track) as lines on axes: pixel index across, value up.
std::vector<uint8_t> PlotPng(const Frame& f) {
  constexpr int W = 900, H = 480, left = 90, right = 20, top = 20, bottom = 50;
  Canvas c(W, H);
  const auto [mn, mx] = std::minmax_element(f.values.begin(), f.values.end());
  double lo = *mn, hi = *mx;
  // A flat spectrum gets a range of two units, as py divides by hi - lo.
  if (hi <= lo) { lo -= 1; hi += 1; }
  const double pad = (hi - lo) * 0.05;
  lo -= pad;
  hi += pad;
  // At least 1, so that a frame one pixel wide does not divide by zero in px.
  const double xmax = std::max(1, f.width - 1);
  const int pw = W - left - right, ph = H - top - bottom;
  auto px = [&](double x) { return left + static_cast<int>(std::lround(x / xmax * pw)); };
  // Canvas rows count downwards, so lo maps to row 430 and hi to row 20.
  auto py = [&](double v) { return top + ph - static_cast<int>(std::lround((v - lo) / (hi - lo) * ph)); };
  const Colour black{0, 0, 0}, grid{225, 225, 225};
  for (double t : Ticks(lo, hi, 6)) {
    const int y = py(t);
    c.Line(left, y, left + pw, y, grid);
    c.Line(left - 5, y, left, y, black);
    const auto s = Label(t);
    DrawText(c, left - 8 - TextWidth(s), y - 5, s, black);
  }
  for (double t : Ticks(0, xmax, 8)) {
    const int x = px(t);
    c.Line(x, top, x, top + ph, grid);
    c.Line(x, top + ph, x, top + ph + 5, black);
    const auto s = Label(t);
    DrawText(c, x - TextWidth(s) / 2, top + ph + 10, s, black);
  }
  c.Line(left, top, left, top + ph, black);
  c.Line(left, top + ph, left + pw, top + ph, black);
  static const Colour colours[] = {{31, 90, 180}, {200, 60, 40}, {40, 150, 60}, {150, 60, 170}};
  for (int32_t row = 0; row < f.height; ++row) {
    const auto base = static_cast<std::size_t>(row) * static_cast<std::size_t>(f.width);
    // The colours repeat after four rows: the fifth track looks like the first.
    const auto colour = colours[static_cast<std::size_t>(row) % 4];
    int lastX = px(0), lastY = py(f.values[base]);
    for (int32_t x = 1; x < f.width; ++x) {
      const int nx = px(x), ny = py(f.values[base + static_cast<std::size_t>(x)]);
      c.Line(lastX, lastY, nx, ny, colour);
      lastX = nx;
      lastY = ny;
    }
    // A single value makes no line segment, so it is set as a dot.
    if (f.width == 1) c.Set(lastX, lastY, colour);
  }
  return WritePng(W, H, true, c.rgb);
}

}  // namespace

// Both renderers index width * height values, so the frame must hold that many. A spectral frame
// with more than 8 rows is drawn as an image, and a single row is always plotted.
std::vector<uint8_t> EncodePng(const Frame& f) {
  if (f.values.empty() || f.width < 1 || f.height < 1) throw std::runtime_error("PNG: no data");
  return (f.spectral && f.height <= 8) || f.height == 1 ? PlotPng(f) : ImagePng(f);
}

std::pair<double, double> StretchLimits(const std::vector<int32_t>& values, double lowPercent, double highPercent) {
  if (values.empty()) return {0, 1};
  // Percentiles of a sample of at most ~1M values: exact for all but very large images.
  std::vector<int32_t> sample;
  // Four million values give a step of 3 + 1 = 4 and so a sample of one million.
  const std::size_t step = values.size() / (1u << 20) + 1;
  sample.reserve(values.size() / step + 1);
  for (std::size_t i = 0; i < values.size(); i += step) sample.push_back(values[i]);
  auto at = [&](double percent) {
    const auto k = static_cast<std::size_t>(std::lround(percent / 100.0 * static_cast<double>(sample.size() - 1)));
    // nth_element only reorders the sample, so the second percentile can be taken from the same
    // vector. Of 1001 values, 0.5 percent picks index 5 and 99.5 percent index 995.
    std::nth_element(sample.begin(), sample.begin() + static_cast<std::ptrdiff_t>(k), sample.end());
    return static_cast<double>(sample[k]);
  };
  double lo = at(lowPercent);
  double hi = at(highPercent);
  if (hi <= lo) hi = lo + 1;
  return {lo, hi};
}

}  // namespace ccdlink::tools
