#pragma once
// CSV text of acquired frames.

#include <cstdio>

#include "Cancellation.h"
#include "Frame.h"

namespace ccdlink::tools {

/// Spectra as columns (pixel, then one column per track), images as one line per row. A
/// cancellation is seen between rows (Interrupted); a failing write throws std::runtime_error.
void WriteCsv(const Frame& frame, std::FILE* out, const Cancellation& cancel);

}  // namespace ccdlink::tools
