/*
 * Turns a frame into CSV text in memory: spectral frames get a header line and one line per pixel,
 * images get bare numbers only.
 */
#include "CsvWriter.h"

#include <string>

namespace ccdlink::tools {

std::vector<uint8_t> EncodeCsv(const Frame& f) {
  std::string s;
  // Room for about 8 characters per value saves reallocations; longer text still fits.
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
        // Reads down the rows: with w = 4, pixel 3 of the second track is values[7].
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

}  // namespace ccdlink::tools
