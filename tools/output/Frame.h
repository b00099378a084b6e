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
  // Series.
  std::string acquisitionMode;        ///< "single-scan", "accumulate", "kinetics"; empty: unknown
  std::optional<float> kineticCycle;  ///< seconds from the start of one frame of a kinetic series to the next
  /// Each frame's start in seconds after DATE-OBS, one per frame of a series (empty for one frame).
  std::vector<double> frameTimes;
  /// A frame written on its own out of a series: its number (from 1) and the series' length.
  std::optional<int32_t> frameNumber;
  int32_t seriesFrames = 0;
};

/// Values are row by row, the first row first: width values per row, height rows; a series
/// holds its frames one after the other.
struct Frame {
  int32_t width = 0;
  int32_t height = 0;
  int32_t frames = 1;  ///< frames of a series (a kinetic series), each width x height
  PixelBuffer values;
  bool spectral = false;  ///< rows are spectra (full vertical binning or tracks), not an image
  /// The values were given back to the system as they were written out: not all are here.
  bool discarded = false;
  FrameInfo info;

  /// Values in one frame.
  std::size_t FrameValues() const { return static_cast<std::size_t>(width) * static_cast<std::size_t>(height); }
};

/// Frame k (from 0) of a series as a frame of its own: its values copied, its header the
/// series' with the frame's number and start time.
Frame FrameOfSeries(const Frame& series, int32_t k);

/// Separate acquisitions of one shape (say N acquisitions of the web page) as one series, to
/// be written as one file (a FITS cube, a waterfall): values in order, the header of the first
/// with DATE-END of the last, and each frame's start after the first's DATE-OBS. Throws
/// std::invalid_argument for no frames or frames of different shapes.
Frame SeriesOf(const std::vector<const Frame*>& frames);

/// The frame that SeriesOf gives, without its values (none are read): the shape, the number of
/// frames and the header, for a writer that is given the values from elsewhere. Throws
/// std::invalid_argument for no frames or frames of different shapes.
Frame SeriesHeader(const std::vector<const Frame*>& frames);

/// The program that writes the files, with its version: "ccdlink 0.1.0".
std::string WriterName();

}  // namespace ccdlink::tools
