#pragma once
// Acquired values with what is known about how they were taken: what every file writer reads.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ccdlink::tools {

/// Values are row by row, the first row first: width values per row, height rows.
struct Frame {
  int32_t width = 0;
  int32_t height = 0;
  std::vector<int32_t> values;
  bool spectral = false;  ///< rows are spectra (full vertical binning or tracks), not an image
  // Header information.
  double exposure = 0;                 ///< seconds
  std::optional<int32_t> temperature;  ///< degrees C at readout
  std::string dateObs;                 ///< start of the exposure, UTC, ISO 8601
  int32_t detectorWidth = 0;
  int32_t detectorHeight = 0;
  std::string readMode;
  int32_t hbin = 1;
  int32_t vbin = 1;
  int32_t accumulations = 1;
};

}  // namespace ccdlink::tools
