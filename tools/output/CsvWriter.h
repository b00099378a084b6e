#pragma once
// CSV text of acquired frames.

#include <cstdio>

#include "Cancellation.h"
#include "Frame.h"

namespace ccdlink::tools {

/// Spectra as columns (pixel from 1, then one column per track and frame), images as one line
/// per row (the frames of a series after an empty line each). A cancellation is seen between
/// rows (Interrupted); a failing write throws std::runtime_error.
void WriteCsv(const Frame& frame, std::FILE* out, const Cancellation& cancel);

}  // namespace ccdlink::tools
