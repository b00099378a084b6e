#pragma once
// FITS files of acquired frames, through CFITSIO.

#include <cstdint>
#include <vector>

#include "Frame.h"

namespace ccdlink::tools {

/// The bytes of a FITS file: one image (one axis for a single row) of 32-bit integers and the
/// frame's header information as keywords.
std::vector<uint8_t> EncodeFits(const Frame& frame);

}  // namespace ccdlink::tools
