#pragma once
// Files written from acquired data: FITS, PNG and CSV, each written atomically.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ccdlink::tools {

/// Acquired values with what is known about how they were taken. Values are row by row, the
/// first row first: width values per row, height rows.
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

/// File formats, chosen by extension.
enum class FileFormat { Fits, Png, Csv };

/// The format of a path by its extension (.fits, .fit, .fts, .png, .csv, any case); nullopt
/// for any other.
std::optional<FileFormat> FormatOf(const std::string& path);

/// The bytes of each format.
std::vector<uint8_t> EncodeFits(const Frame& frame);
std::vector<uint8_t> EncodePng(const Frame& frame);
std::vector<uint8_t> EncodeCsv(const Frame& frame);
std::vector<uint8_t> Encode(const Frame& frame, FileFormat format);

/// The low and high cut of a robust stretch: the given percentiles of the values.
std::pair<double, double> StretchLimits(const std::vector<int32_t>& values, double lowPercent = 0.5,
                                        double highPercent = 99.5);

/// Writes bytes to a temporary file in the path's directory, flushes it to disk and renames it
/// over the path, so that the path holds either its old content or all of the new. Throws
/// std::runtime_error with the reason; the temporary file is removed on failure.
void WriteFileAtomically(const std::string& path, const std::vector<uint8_t>& bytes);

/// Present time, UTC, as FITS writes DATE-OBS (YYYY-MM-DDThh:mm:ss.sss).
std::string UtcTimestamp();

}  // namespace ccdlink::tools
