#pragma once
// Frames of known values and header information for the tests of the client's file writers,
// and a way to write one to a file and get its bytes.

#ifdef _WIN32
#include <windows.h>

#include <filesystem>
#include <stdexcept>
#endif

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "Frame.h"
#include "ccdlink/ReturnCodes.h"

namespace ccdlink::test {

inline tools::Frame MakeFrame(int32_t w, int32_t h, bool spectral) {
  tools::Frame f;
  f.width = w;
  f.height = h;
  f.spectral = spectral;
  f.values = tools::PixelBuffer(static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
  for (std::size_t i = 0; i < f.values.size(); ++i) f.values[i] = static_cast<int32_t>(100 + i * 3 % 1000);
  tools::FrameInfo& i = f.info;
  i.exposure = 0.1f;
  i.accumulateCycle = 0.25f;
  i.temperature = -40;
  i.temperatureCode = ReturnCode::TemperatureStabilized;
  i.setPoint = -40;
  i.dateObs = "2024-01-02T03:04:05.678";
  i.dateEnd = "2024-01-02T03:04:06.012";
  i.detectorWidth = 1024;
  i.detectorHeight = 256;
  i.readMode = spectral ? "fvb" : "image";
  i.hbin = spectral ? 1 : 2;
  i.vbin = spectral ? 256 : 4;
  i.columns = tools::PixelRange{1, spectral ? 1024 : 2 * w};
  i.rows = tools::PixelRange{1, spectral ? 256 : 4 * h};
  i.accumulations = 3;
  i.hspeedIndex = 1;
  i.hspeed = 2;
  i.vspeedIndex = 0;
  i.vspeed = 8;
  i.shutter = "auto";
  i.shutterTtl = "high";
  i.trigger = "internal";
  i.hardwareVersion = {{3, 1, 0, 0, 0, 0}};
  i.softwareVersion = {{2, 5, 1, 4, 2, 6}};
  return f;
}

/// What a writer that takes a FILE* writes, as text or bytes.
#ifdef _WIN32
// No stream in memory there: a file of the test's own, read back and removed.
template <class Write>
std::string Written(Write write) {
  static int made = 0;
  const std::string path = (std::filesystem::temp_directory_path() /
                            ("ccdlink-written-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++made)))
                               .string();
  std::FILE* out = std::fopen(path.c_str(), "w+b");
  if (out == nullptr) throw std::runtime_error("cannot make " + path);
  std::string bytes;
  try {
    write(out);
    std::fflush(out);
    std::rewind(out);
    char buffer[1 << 16];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, out)) > 0;) bytes.append(buffer, n);
  } catch (...) {
    std::fclose(out);
    std::remove(path.c_str());
    throw;
  }
  std::fclose(out);
  std::remove(path.c_str());
  return bytes;
}
#else
template <class Write>
std::string Written(Write write) {
  char* data = nullptr;
  std::size_t size = 0;
  std::FILE* out = open_memstream(&data, &size);
  try {
    write(out);
  } catch (...) {
    std::fclose(out);
    std::free(data);
    throw;
  }
  std::fclose(out);
  std::string bytes(data, size);
  std::free(data);
  return bytes;
}
#endif

}  // namespace ccdlink::test
