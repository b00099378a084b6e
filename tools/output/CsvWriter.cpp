#include "CsvWriter.h"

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
  if (f.spectral) {
    // One column per track: pixel,value or pixel,track1,track2,...
    s += "pixel";
    if (h == 1) {
      s += ",value";
    } else {
      for (std::size_t t = 1; t <= h; ++t) s += ",track" + std::to_string(t);
    }
    s += '\n';
    for (std::size_t x = 0; x < w; ++x) {
      Append(s, static_cast<int64_t>(x));
      for (std::size_t t = 0; t < h; ++t) {
        s += ',';
        Append(s, f.values[t * w + x]);
      }
      s += '\n';
      if (s.size() >= kChunk) {
        if (cancel.Requested()) throw Interrupted();
        Flush(s, out);
      }
    }
  } else {
    // One line per row, the first row first.
    for (std::size_t y = 0; y < h; ++y) {
      for (std::size_t x = 0; x < w; ++x) {
        if (x) s += ',';
        Append(s, f.values[y * w + x]);
      }
      s += '\n';
      if (s.size() >= kChunk) {
        if (cancel.Requested()) throw Interrupted();
        Flush(s, out);
      }
    }
  }
  Flush(s, out);
}

}  // namespace ccdlink::tools
