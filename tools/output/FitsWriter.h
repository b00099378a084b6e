#pragma once
// FITS files of acquired frames and series of frames, through CFITSIO.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "Cancellation.h"
#include "Frame.h"

namespace ccdlink::tools {

/// A new FITS file written as the values come: one image of 32-bit integers (one axis for a
/// single row, a last axis of the frames for a series: NAXIS3 for images and tracks, NAXIS2
/// for spectra), the header from the frame's information, and for a series a binary table
/// FRAMES with each frame's number and start after DATE-OBS. Memory stays at CFITSIO's
/// buffers whatever the size.
class FitsSeriesWriter {
 public:
  /// Creates the file at path (which must not exist) and writes the header of a frame shaped
  /// like `shape` (its values are not read). Throws std::runtime_error.
  FitsSeriesWriter(const Frame& shape, const std::string& path, std::vector<std::string>& warnings);
  ~FitsSeriesWriter();
  FitsSeriesWriter(const FitsSeriesWriter&) = delete;
  FitsSeriesWriter& operator=(const FitsSeriesWriter&) = delete;

  /// The next values, in order; a cancellation is seen between slices (Interrupted).
  void Add(std::span<const int32_t> values, const Cancellation& cancel);
  /// Checks that every value came, writes the table of frames and closes the file.
  void Finish();

 private:
  void* fp_ = nullptr;  ///< CFITSIO's fitsfile, kept out of this header
  long long written_ = 0, expected_ = 0;
  std::vector<double> frameTimes_;
};

/// Writes a new FITS file at path (which must not exist) from a frame or a series held whole.
/// Values go to the disk in slices; a cancellation is seen between slices (Interrupted).
/// Throws std::runtime_error.
void WriteFits(const Frame& frame, const std::string& path, const Cancellation& cancel,
               std::vector<std::string>& warnings);

}  // namespace ccdlink::tools
