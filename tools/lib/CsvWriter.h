#pragma once
// CSV text of acquired frames.

#include <cstdint>
#include <vector>

#include "Frame.h"

namespace ccdlink::tools {

/// Spectra as columns (pixel, then one column per track), images as one line per row.
std::vector<uint8_t> EncodeCsv(const Frame& frame);

}  // namespace ccdlink::tools
