/*
 * Turns a Frame into the bytes of a FITS, PNG or CSV file, all built in memory. FormatOf picks the
 * format from a path's extension and Encode passes the frame to the matching encoder. The PNG
 * encoder either draws a plot on a small canvas with its own line and text drawing, or maps the
 * values to grey between the limits from StretchLimits; both end in the same libpng writer.
 * Without CCDLINK_TOOLS_FITS_PNG the FITS and PNG encoders throw and CSV still works. Frame values
 * are read row by row, so column x of row y is at y * width + x.
 */
#include "Writers.h"

#if CCDLINK_TOOLS_FITS_PNG
#include <fitsio.h>
#include <png.h>
#endif

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <stdexcept>

namespace ccdlink::tools {
namespace {

std::string Lower(std::string s) {
  // The cast matters: std::tolower is undefined for a negative char other than EOF.
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

#if CCDLINK_TOOLS_FITS_PNG
// ---- FITS ------------------------------------------------------------------------------------

void CheckFits(int status, const char* what) {
  if (status == 0) return;
  char text[FLEN_STATUS] = {};
  fits_get_errstatus(status, text);
  throw std::runtime_error(std::string("FITS ") + what + ": " + text);
}

// ---- PNG -------------------------------------------------------------------------------------

struct Canvas {
  int width;
  int height;
  std::vector<uint8_t> rgb;
  // Three bytes per pixel, all 255, so the canvas starts white.
  Canvas(int w, int h) : width(w), height(h), rgb(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 3, 255) {}
  void Set(int x, int y, std::array<uint8_t, 3> c) {
    // Points outside are dropped, so lines and labels may run over the edge without writing
    // outside the buffer.
    if (x < 0 || y < 0 || x >= width || y >= height) return;
    auto* p = &rgb[(static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)) * 3];
    p[0] = c[0];
    p[1] = c[1];
    p[2] = c[2];
  }
  void Line(int x0, int y0, int x1, int y1, std::array<uint8_t, 3> c) {
    // Bresenham's algorithm in integers, for any direction and with both end points drawn. dy is
    // kept negative so that err holds the balance between the axes, and one pass may step in both.
    // From (0,0) to (3,1), err starts at 3 - 1 = 2 and the pixels are (0,0), (1,0), (2,1), (3,1).
    const int dx = std::abs(x1 - x0), sx = x0 < x1 ? 1 : -1;
    const int dy = -std::abs(y1 - y0), sy = y0 < y1 ? 1 : -1;
    int err = dx + dy;
    for (;;) {
      Set(x0, y0, c);
      if (x0 == x1 && y0 == y1) return;
      const int e2 = 2 * err;
      if (e2 >= dy) { err += dy; x0 += sx; }
      if (e2 <= dx) { err += dx; y0 += sy; }
    }
  }
};

// 3x5 glyphs for the axis labels: digits, minus, point, 'e', '+'. Each row is 3 bits, top first.
const std::array<uint8_t, 5>* Glyph(char c) {
  static const std::array<uint8_t, 5> digits[10] = {
      {7, 5, 5, 5, 7}, {2, 6, 2, 2, 7}, {7, 1, 7, 4, 7}, {7, 1, 7, 1, 7}, {5, 5, 7, 1, 1},
      {7, 4, 7, 1, 7}, {7, 4, 7, 5, 7}, {7, 1, 1, 1, 1}, {7, 5, 7, 5, 7}, {7, 5, 7, 1, 7}};
  static const std::array<uint8_t, 5> minus = {0, 0, 7, 0, 0}, point = {0, 0, 0, 0, 2},
                                      e = {7, 4, 7, 4, 7}, plus = {0, 2, 7, 2, 0};
  if (c >= '0' && c <= '9') return &digits[c - '0'];
  switch (c) {
    case '-': return &minus;
    case '.': return &point;
    case 'e': return &e;
    case '+': return &plus;
    default: return nullptr;
  }
}

constexpr int kGlyphScale = 2;
// Each character takes 3 columns and a blank one, so 8 pixels at scale 2: "1000" is 32 wide, the
// gap after the last digit included.
int TextWidth(const std::string& s) { return static_cast<int>(s.size()) * 4 * kGlyphScale; }

void DrawText(Canvas& canvas, int x, int y, const std::string& s, std::array<uint8_t, 3> c) {
  for (char ch : s) {
    if (const auto* g = Glyph(ch)) {
      for (int row = 0; row < 5; ++row) {
        for (int col = 0; col < 3; ++col) {
          // The highest of the three bits is the left column: a row of 6 (binary 110) fills the
          // left and middle cells. Each cell becomes a square of kGlyphScale pixels a side.
          if (((*g)[static_cast<std::size_t>(row)] >> (2 - col)) & 1) {
            for (int a = 0; a < kGlyphScale; ++a)
              for (int b = 0; b < kGlyphScale; ++b) canvas.Set(x + col * kGlyphScale + a, y + row * kGlyphScale + b, c);
          }
        }
      }
    }
    // A character without a glyph still advances, which leaves a blank and keeps the result in
    // step with TextWidth.
    x += 4 * kGlyphScale;
  }
}

std::string Label(double v) {
  char buf[32];
  // For finite values this format yields only digits, '-', '.', 'e' and '+', the characters that
  // Glyph can draw.
  std::snprintf(buf, sizeof buf, "%.6g", v);
  return buf;
}

// Tick positions at 1, 2 or 5 times a power of ten, covering [lo, hi].
std::vector<double> Ticks(double lo, double hi, int wanted) {
  std::vector<double> ticks;
  // Also catches NaN limits, since the comparison is then false; the logarithm below needs a
  // positive range.
  if (!(hi > lo)) return {lo};
  const double raw = (hi - lo) / wanted;
  const double mag = std::pow(10.0, std::floor(std::log10(raw)));
  double step = mag;
  // Takes the first round step that is no smaller than the raw one. For 0 to 1023 with 8 wanted,
  // raw is 127.9 and mag 100, so 100 is too small and 200 is taken: ticks at 0, 200, up to 1000.
  for (double m : {1.0, 2.0, 5.0, 10.0}) {
    step = m * mag;
    if (step >= raw) break;
  }
  // The small tolerance keeps a last tick that rounding has pushed just past hi, and turns a tiny
  // remainder near zero into 0, which would otherwise be labelled like 1e-17.
  for (double t = std::ceil(lo / step) * step; t <= hi + step * 1e-9; t += step) ticks.push_back(std::abs(t) < step * 1e-9 ? 0.0 : t);
  return ticks;
}

std::vector<uint8_t> WritePng(int width, int height, bool colour, const std::vector<uint8_t>& pixels) {
  std::vector<uint8_t> out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (!png) throw std::runtime_error("PNG: out of memory");
  png_infop info = png_create_info_struct(png);
  // libpng reports an error by jumping back to this setjmp, which then returns non-zero. Every
  // later libpng call in this function depends on it, so it has to come before them.
  if (!info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    throw std::runtime_error("PNG: encoding failed");
  }
  // Sends the output to the vector instead of a file. The empty flush function is needed, because
  // given none libpng uses its own, which takes the pointer for a FILE.
  png_set_write_fn(
      png, &out,
      [](png_structp p, png_bytep data, png_size_t length) {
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
  // StretchLimits returns hi above lo, so this does not divide by zero. With limits 100 and 355
  // the scale is 1: a value of 90 is clamped to 0, 300 becomes 200 and 400 is clamped to 255.
  const double scale = 255.0 / (hi - lo);
  std::vector<uint8_t> pixels(f.values.size());
  for (int32_t y = 0; y < f.height; ++y) {
    const auto src = static_cast<std::size_t>(y) * static_cast<std::size_t>(f.width);
    const auto dst = static_cast<std::size_t>(f.height - 1 - y) * static_cast<std::size_t>(f.width);
    for (int32_t x = 0; x < f.width; ++x) {
      const double v = (f.values[src + static_cast<std::size_t>(x)] - lo) * scale;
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
  // Flat data would give a range of zero and a division by zero in py. All values at 500 give 499
  // to 501, and 498.9 to 501.1 after padding.
  if (hi <= lo) { lo -= 1; hi += 1; }
  const double pad = (hi - lo) * 0.05;
  lo -= pad;
  hi += pad;
  // At least 1, so that a frame one pixel wide does not divide by zero in px.
  const double xmax = std::max(1, f.width - 1);
  const int pw = W - left - right, ph = H - top - bottom;
  // With these margins the plot area is 790 x 410 pixels: px maps 0 to 90 and xmax to 880. py runs
  // downwards, from lo at 430 to hi at 20.
  auto px = [&](double x) { return left + static_cast<int>(std::lround(x / xmax * pw)); };
  auto py = [&](double v) { return top + ph - static_cast<int>(std::lround((v - lo) / (hi - lo) * ph)); };
  const std::array<uint8_t, 3> black{0, 0, 0}, grid{225, 225, 225};
  for (double t : Ticks(lo, hi, 6)) {
    const int y = py(t);
    c.Line(left, y, left + pw, y, grid);
    c.Line(left - 5, y, left, y, black);
    const auto s = Label(t);
    // Ends the label 8 pixels left of the axis, clear of the 5-pixel tick mark. Glyphs are 10
    // pixels high, so y - 5 centres them on the tick.
    DrawText(c, left - 8 - TextWidth(s), y - 5, s, black);
  }
  for (double t : Ticks(0, xmax, 8)) {
    const int x = px(t);
    c.Line(x, top, x, top + ph, grid);
    c.Line(x, top + ph, x, top + ph + 5, black);
    const auto s = Label(t);
    DrawText(c, x - TextWidth(s) / 2, top + ph + 10, s, black);
  }
  // The axes come after the grid, which would otherwise paint over them, and before the curves.
  c.Line(left, top, left, top + ph, black);
  c.Line(left, top + ph, left + pw, top + ph, black);
  static const std::array<uint8_t, 3> colours[] = {{31, 90, 180}, {200, 60, 40}, {40, 150, 60}, {150, 60, 170}};
  for (int32_t row = 0; row < f.height; ++row) {
    const auto base = static_cast<std::size_t>(row) * static_cast<std::size_t>(f.width);
    // The colours repeat after four rows, so a fifth track looks like the first.
    const auto colour = colours[static_cast<std::size_t>(row) % 4];
    int lastX = px(0), lastY = py(f.values[base]);
    for (int32_t x = 1; x < f.width; ++x) {
      const int nx = px(x), ny = py(f.values[base + static_cast<std::size_t>(x)]);
      c.Line(lastX, lastY, nx, ny, colour);
      lastX = nx;
      lastY = ny;
    }
    // A single value has no segment to draw, so it is set as one pixel.
    if (f.width == 1) c.Set(lastX, lastY, colour);
  }
  return WritePng(W, H, true, c.rgb);
}
#endif

}  // namespace

std::optional<FileFormat> FormatOf(const std::string& path) {
  const auto dot = path.find_last_of('.');
  const auto slash = path.find_last_of('/');
  // A dot before the last slash belongs to a folder: "run.1/frame" has no extension.
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return std::nullopt;
  const auto ext = Lower(path.substr(dot + 1));
  if (ext == "fits" || ext == "fit" || ext == "fts") return FileFormat::Fits;
  if (ext == "png") return FileFormat::Png;
  if (ext == "csv") return FileFormat::Csv;
  return std::nullopt;
}

#if CCDLINK_TOOLS_FITS_PNG
std::vector<uint8_t> EncodeFits(const Frame& f) {
  // CFITSIO may move and enlarge this buffer through the pointers to memory and size, so both must
  // live until the file is closed. It grows with std::realloc, hence calloc here and free at the
  // end.
  std::size_t size = 2880 * 4;
  void* memory = std::calloc(size, 1);  // zeroed: the library reads a block before it has written all of it
  if (!memory) throw std::runtime_error("FITS: out of memory");
  fitsfile* fp = nullptr;
  // CFITSIO calls do nothing once status is non-zero, so a run of them can share one check and the
  // first error is the one reported.
  int status = 0;
  fits_create_memfile(&fp, &memory, &size, 2880 * 16, std::realloc, &status);
  if (status != 0) std::free(memory);
  CheckFits(status, "create");
  auto close = [&] {
    int ignore = 0;
    if (fp) fits_close_file(fp, &ignore);
    fp = nullptr;
  };
  try {
    // Width comes first, as the FITS axis that varies fastest; this matches the row order of the
    // values. A single row is written as a one-dimensional image.
    long naxes[2] = {f.width, f.height};
    fits_create_img(fp, LONG_IMG, f.height == 1 ? 1 : 2, naxes, &status);
    CheckFits(status, "image");
    double exposure = f.exposure;
    fits_update_key(fp, TDOUBLE, "EXPOSURE", &exposure, "exposure time [s]", &status);
    fits_update_key(fp, TDOUBLE, "EXPTIME", &exposure, "exposure time [s]", &status);
    // The key is left out when there is no temperature, rather than written with a made-up value.
    if (f.temperature) {
      double t = *f.temperature;
      fits_update_key(fp, TDOUBLE, "CCD-TEMP", &t, "sensor temperature at readout [C]", &status);
    }
    if (!f.dateObs.empty()) {
      fits_update_key(fp, TSTRING, "DATE-OBS", const_cast<char*>(f.dateObs.c_str()), "start of exposure (UTC)", &status);
    }
    // The library takes non-const pointers to int, so the fields of the const frame are copied
    // first.
    int dw = f.detectorWidth, dh = f.detectorHeight, hbin = f.hbin, vbin = f.vbin, acc = f.accumulations;
    fits_update_key(fp, TINT, "DETXSIZE", &dw, "detector width [pixels]", &status);
    fits_update_key(fp, TINT, "DETYSIZE", &dh, "detector height [pixels]", &status);
    fits_update_key(fp, TSTRING, "READMODE", const_cast<char*>(f.readMode.c_str()), "read mode", &status);
    fits_update_key(fp, TINT, "HBIN", &hbin, "horizontal binning", &status);
    fits_update_key(fp, TINT, "VBIN", &vbin, "vertical binning", &status);
    fits_update_key(fp, TINT, "ACCUMUL", &acc, "number of accumulations", &status);
    CheckFits(status, "header");
    // The 1 is the first element to write: FITS counts from one.
    fits_write_img(fp, TINT, 1, static_cast<LONGLONG>(f.values.size()), const_cast<int32_t*>(f.values.data()), &status);
    CheckFits(status, "data");
    fits_flush_file(fp, &status);
    CheckFits(status, "flush");
    // The memory file is complete once closed; its length is a whole number of 2880-byte blocks.
    fits_close_file(fp, &status);
    // Cleared before the check, so that a failed close is not tried again by the handler below.
    fp = nullptr;
    CheckFits(status, "close");
  } catch (...) {
    // Close before free, as the open file still refers to the buffer.
    close();
    std::free(memory);
    throw;
  }
  const auto* bytes = static_cast<const uint8_t*>(memory);
  std::size_t length = size - size % 2880;
  std::vector<uint8_t> out(bytes, bytes + length);
  std::free(memory);
  return out;
}

std::vector<uint8_t> EncodePng(const Frame& f) {
  // Both drawing functions rely on this: they take the minimum or index the first value without
  // looking.
  if (f.values.empty() || f.width < 1 || f.height < 1) throw std::runtime_error("PNG: no data");
  // Up to 8 spectra, or any single row, become a plot. Spectral data with 20 tracks would be too
  // crowded and is drawn as an image.
  return (f.spectral && f.height <= 8) || f.height == 1 ? PlotPng(f) : ImagePng(f);
}
#else
// A build without CFITSIO and libpng (such as the one for Windows) writes CSV only.
std::vector<uint8_t> EncodeFits(const Frame&) {
  throw std::runtime_error("this build of ccdlink writes no FITS files (it has no CFITSIO): write .csv instead");
}
std::vector<uint8_t> EncodePng(const Frame&) {
  throw std::runtime_error("this build of ccdlink writes no PNG files (it has no libpng): write .csv instead");
}
#endif

std::vector<uint8_t> EncodeCsv(const Frame& f) {
  std::string s;
  s.reserve(f.values.size() * 8);
  const auto w = static_cast<std::size_t>(f.width);
  if (f.spectral) {
    // One column per track: pixel,value or pixel,track1,track2,...
    s += "pixel";
    if (f.height == 1) {
      s += ",value";
    } else {
      for (int32_t t = 1; t <= f.height; ++t) s += ",track" + std::to_string(t);
    }
    s += '\n';
    for (std::size_t x = 0; x < w; ++x) {
      s += std::to_string(x);
      for (std::size_t t = 0; t < static_cast<std::size_t>(f.height); ++t) {
        s += ',';
        // Reads across the rows to turn tracks into columns: with a width of 3 and the values 1 to
        // 6 in two tracks, the first data line is "0,1,4". Pixels count from 0, tracks from 1.
        s += std::to_string(f.values[t * w + x]);
      }
      s += '\n';
    }
  } else {
    // One line per row, the first row first.
    for (std::size_t y = 0; y < static_cast<std::size_t>(f.height); ++y) {
      for (std::size_t x = 0; x < w; ++x) {
        if (x) s += ',';
        s += std::to_string(f.values[y * w + x]);
      }
      s += '\n';
    }
  }
  return {s.begin(), s.end()};
}

std::vector<uint8_t> Encode(const Frame& frame, FileFormat format) {
  switch (format) {
    case FileFormat::Fits: return EncodeFits(frame);
    case FileFormat::Png: return EncodePng(frame);
    case FileFormat::Csv: return EncodeCsv(frame);
  }
  return {};
}

std::pair<double, double> StretchLimits(const std::vector<int32_t>& values, double lowPercent, double highPercent) {
  if (values.empty()) return {0, 1};
  // Percentiles of a sample of at most ~1M values: exact for all but very large images.
  std::vector<int32_t> sample;
  // The step is 1 below 2^20 values. For 2048 x 2048 it is 4 + 1 = 5, which samples 838861 values.
  const std::size_t step = values.size() / (1u << 20) + 1;
  sample.reserve(values.size() / step + 1);
  for (std::size_t i = 0; i < values.size(); i += step) sample.push_back(values[i]);
  auto at = [&](double percent) {
    const auto k = static_cast<std::size_t>(std::lround(percent / 100.0 * static_cast<double>(sample.size() - 1)));
    // Places only the k-th smallest value, which is cheaper than a full sort. It reorders the
    // sample but loses nothing, so the second call still works.
    std::nth_element(sample.begin(), sample.begin() + static_cast<std::ptrdiff_t>(k), sample.end());
    return static_cast<double>(sample[k]);
  };
  double lo = at(lowPercent);
  double hi = at(highPercent);
  // Keeps the range above zero for callers that divide by it.
  if (hi <= lo) hi = lo + 1;
  return {lo, hi};
}

// WriteFileAtomically is in System.cpp, with the operating system's ways of writing files.

std::string UtcTimestamp() {
  const auto now = std::chrono::system_clock::now();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  const std::time_t secs = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char buf[96];
  // tm_year counts from 1900 and tm_mon from 0. The seconds and the milliseconds come from the
  // same ms count, so they cannot disagree.
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms % 1000));
  return buf;
}

}  // namespace ccdlink::tools
