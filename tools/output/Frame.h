#pragma once
// Acquired values with what is known about how they were taken: what every file writer reads.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "PixelBuffer.h"

namespace ccdlink::tools {

/// Detector pixels, 1-based, both ends included.
struct PixelRange {
  int32_t first = 1;
  int32_t last = 1;
};

/// How the values were taken, as far as the camera told or was told. Everything optional is
/// left out of the files when unknown.
struct FrameInfo {
  std::string readMode;                  ///< "fvb", "single-track", "multi-track", "random-track", "image"
  std::string frameType;                 ///< "light", "bias", "dark", "flat"
  std::string object, observer;          ///< what was observed and by whom, when told
  float exposure = 0;                    ///< seconds per accumulation, as the camera reports it
  std::optional<float> accumulateCycle;  ///< seconds
  int32_t accumulations = 1;
  std::string dateObs;                     ///< start of the acquisition, UTC, ISO 8601
  std::string dateEnd;                     ///< when the camera was seen idle again
  std::optional<int32_t> setPoint;         ///< degrees C, when this acquisition set it
  std::optional<int32_t> temperature;      ///< degrees C at readout
  std::optional<int32_t> temperatureCode;  ///< the cooler's state at readout (GetTemperature's code)
  int32_t detectorWidth = 0;
  int32_t detectorHeight = 0;
  int32_t hbin = 1;
  int32_t vbin = 1;                   ///< rows summed into one value (a track's height for tracks)
  std::optional<PixelRange> columns;  ///< the area read out
  std::optional<PixelRange> rows;
  // Tracks.
  int32_t trackCenter = 0;         ///< single track
  int32_t trackHeight = 0;         ///< single and multi-track
  int32_t trackOffset = 0;         ///< multi-track
  int32_t trackCount = 0;          ///< multi-track and random-track
  std::vector<PixelRange> tracks;  ///< random-track: rows of each track, in data order
  // Readout and exposure control.
  std::optional<int32_t> hspeedIndex, hspeed;             ///< microseconds per pixel
  std::optional<int32_t> vspeedIndex, vspeed;             ///< microseconds per row shift
  std::string shutter;                                    ///< "auto", "open", "closed"
  std::string shutterTtl;                                 ///< "low", "high": the signal that opens it
  int32_t shutterOpening = 0, shutterClosing = 0;         ///< milliseconds; 0: none told
  std::string trigger;                                    ///< "internal", "external"
  std::optional<std::array<int32_t, 6>> hardwareVersion;  ///< PCB, flex, dummies
  std::optional<std::array<int32_t, 6>> softwareVersion;  ///< EPROM, COF, VxD rev/ver, DLL rev/ver
};

/// Values are row by row, the first row first: width values per row, height rows.
struct Frame {
  int32_t width = 0;
  int32_t height = 0;
  PixelBuffer values;
  bool spectral = false;  ///< rows are spectra (full vertical binning or tracks), not an image
  FrameInfo info;
};

/// The program that writes the files, with its version: "ccdlink 0.1.0".
std::string WriterName();

}  // namespace ccdlink::tools
