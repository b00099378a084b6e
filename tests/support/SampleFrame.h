#pragma once
// A frame of known values and header information for the tests of the client's file writers.

#include "Frame.h"

namespace ccdlink::test {

inline tools::Frame MakeFrame(int32_t w, int32_t h, bool spectral) {
  tools::Frame f;
  f.width = w;
  f.height = h;
  f.spectral = spectral;
  f.values.resize(static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
  for (std::size_t i = 0; i < f.values.size(); ++i) f.values[i] = static_cast<int32_t>(100 + i * 3 % 1000);
  f.exposure = 0.5;
  f.temperature = -40;
  f.dateObs = "2024-01-02T03:04:05.678";
  f.detectorWidth = 1024;
  f.detectorHeight = 256;
  f.readMode = spectral ? "fvb" : "image";
  f.hbin = 2;
  f.vbin = 4;
  f.accumulations = 3;
  return f;
}

}  // namespace ccdlink::test
