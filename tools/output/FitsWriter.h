#pragma once
// FITS files of acquired frames, through CFITSIO.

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

/// Writes a new FITS file at path (which must not exist): one image of 32-bit integers (one
/// axis for a single row, unless the options say otherwise) and the frame's information as
/// header keywords. Values go to the disk in slices, so memory stays at the frame plus
/// CFITSIO's buffers; a cancellation is seen between slices (Interrupted). Keywords that cannot
/// be written truthfully (an exposure that is not a finite number) are left out with a line in
/// warnings. Throws std::runtime_error.
void WriteFits(const Frame& frame, const std::string& path, const Cancellation& cancel,
               std::vector<std::string>& warnings, const FitsOptions& options = {});

/// The same file in memory, for a program that sends it rather than saving it: its bytes, a
/// whole number of FITS blocks. Throws as WriteFits.
std::vector<char> FitsBytes(const Frame& frame, const Cancellation& cancel, std::vector<std::string>& warnings,
                            const FitsOptions& options = {});

}  // namespace ccdlink::tools
