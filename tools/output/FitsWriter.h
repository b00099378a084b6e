#pragma once
// FITS files of acquired frames, through CFITSIO.

#include <string>
#include <vector>

#include "Cancellation.h"
#include "Frame.h"

namespace ccdlink::tools {

/// Writes a new FITS file at path (which must not exist): one image of 32-bit integers (one
/// axis for a single row) and the frame's information as header keywords. Values go to the
/// disk in slices, so memory stays at the frame plus CFITSIO's buffers; a cancellation is seen
/// between slices (Interrupted). Keywords that cannot be written truthfully (an exposure that
/// is not a finite number) are left out with a line in warnings. Throws std::runtime_error.
void WriteFits(const Frame& frame, const std::string& path, const Cancellation& cancel,
               std::vector<std::string>& warnings);

}  // namespace ccdlink::tools
