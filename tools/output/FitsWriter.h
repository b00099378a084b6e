#pragma once
// FITS files of acquired frames and series of frames, through CFITSIO.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "Cancellation.h"
#include "Frame.h"

namespace ccdlink::tools {

struct FitsOptions {
  /// A single row as an image of one row (two axes) rather than one axis, for readers that
  /// take images only.
  bool singleRowAsImage = false;
};

/// A new FITS file written as the values come: one image of 32-bit integers (one axis for a
/// single row unless the options say otherwise, a last axis of the frames for a series: NAXIS3
/// for images and tracks, NAXIS2 for spectra), the header from the frame's information, and for
/// a series a binary table FRAMES with each frame's number and start after DATE-OBS. On disk,
/// memory stays at CFITSIO's buffers whatever the size.
class FitsSeriesWriter {
 public:
  /// Creates the file at path (which must not exist) and writes the header of a frame shaped
  /// like `shape` (its values are not read). Throws std::runtime_error.
  FitsSeriesWriter(const Frame& shape, const std::string& path, std::vector<std::string>& warnings,
                   const FitsOptions& options = {});
  /// The same file in memory, its bytes taken by Bytes() once finished.
  FitsSeriesWriter(const Frame& shape, std::vector<std::string>& warnings, const FitsOptions& options = {});
  ~FitsSeriesWriter();
  FitsSeriesWriter(const FitsSeriesWriter&) = delete;
  FitsSeriesWriter& operator=(const FitsSeriesWriter&) = delete;

  /// The next values, in order; a cancellation is seen between slices (Interrupted).
  void Add(std::span<const int32_t> values, const Cancellation& cancel);
  /// Checks that every value came, writes the table of frames and closes the file.
  void Finish();
  /// A file in memory, once finished: its bytes, a whole number of FITS blocks.
  std::vector<char> Bytes() const;

 private:
  struct Memory;
  void Begin(const Frame& shape, std::vector<std::string>& warnings, const FitsOptions& options);

  void* fp_ = nullptr;  ///< CFITSIO's fitsfile, kept out of this header
  long long written_ = 0, expected_ = 0;
  std::vector<double> frameTimes_;
  std::unique_ptr<Memory> memory_;  ///< the block of a file in memory
};

/// Writes a new FITS file at path (which must not exist) from a frame or a series held whole.
/// Values go to the disk in slices; a cancellation is seen between slices (Interrupted).
/// Throws std::runtime_error.
void WriteFits(const Frame& frame, const std::string& path, const Cancellation& cancel,
               std::vector<std::string>& warnings, const FitsOptions& options = {});

/// The same file in memory, for a program that sends it rather than saving it: its bytes, a
/// whole number of FITS blocks. Throws as WriteFits.
std::vector<char> FitsBytes(const Frame& frame, const Cancellation& cancel, std::vector<std::string>& warnings,
                            const FitsOptions& options = {});

}  // namespace ccdlink::tools
