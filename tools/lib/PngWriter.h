#pragma once
// PNG pictures of acquired frames: images in greyscale, spectra as line plots.

#include <cstdint>
#include <utility>
#include <vector>

#include "Frame.h"

namespace ccdlink::tools {

std::vector<uint8_t> EncodePng(const Frame& frame);

/// The low and high cut of a robust stretch: the given percentiles of the values.
std::pair<double, double> StretchLimits(const std::vector<int32_t>& values, double lowPercent = 0.5,
                                        double highPercent = 99.5);

}  // namespace ccdlink::tools
