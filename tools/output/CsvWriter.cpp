#include "CsvWriter.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <stdexcept>
#include <string>

namespace ccdlink::tools {
namespace {

// Lines are gathered and written in pieces of about this size.
constexpr std::size_t kChunk = 1 << 16;

void Append(std::string& s, int64_t v) {
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  s.append(buf, r.ptr);
}

void Flush(std::string& s, std::FILE* out) {
  if (!s.empty() && std::fwrite(s.data(), 1, s.size(), out) != s.size()) {
    throw std::runtime_error(std::string("cannot write: ") + std::strerror(errno));
  }
  s.clear();
}

}  // namespace

void WriteCsv(const Frame& f, std::FILE* out, const Cancellation& cancel) {
  std::string s;
  s.reserve(kChunk + 4096);
  const auto w = static_cast<std::size_t>(f.width);
  const auto h = static_cast<std::size_t>(f.height);
  const auto frames = static_cast<std::size_t>(std::max(1, f.frames));
  auto more = [&] {
    if (s.size() < kChunk) return;
    if (cancel.Requested()) throw Interrupted();
    Flush(s, out);
  };
  if (f.spectral) {
    // One line per pixel, counted from 1 as in FITS: pixel,value, or a column per track
    // (pixel,track1,track2,...), per frame of a series (pixel,frame1,...) or both
    // (pixel,frame1-track1,...).
    s += "pixel";
    if (h == 1 && frames == 1) s += ",value";
    for (std::size_t k = 1; k <= frames && !(h == 1 && frames == 1); ++k) {
      for (std::size_t t = 1; t <= h; ++t) {
        s += ',';
        if (frames > 1) s += "frame" + std::to_string(k) + (h > 1 ? "-" : "");
        if (h > 1) s += "track" + std::to_string(t);
      }
    }
    s += '\n';
    for (std::size_t x = 0; x < w; ++x) {
      Append(s, static_cast<int64_t>(x + 1));
      for (std::size_t row = 0; row < h * frames; ++row) {
        s += ',';
        Append(s, f.values[row * w + x]);
      }
      s += '\n';
      more();
    }
  } else {
    // One line per row, the first row first; the frames of a series one after the other,
    // each after an empty line.
    for (std::size_t y = 0; y < h * frames; ++y) {
      if (y > 0 && y % h == 0) s += '\n';
      for (std::size_t x = 0; x < w; ++x) {
        if (x) s += ',';
        Append(s, f.values[y * w + x]);
      }
      s += '\n';
      more();
    }
  }
  Flush(s, out);
}

}  // namespace ccdlink::tools
