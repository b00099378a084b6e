#pragma once
// PNG pictures of acquired frames: images in greyscale, spectra as line plots.

#include <cstdint>
#include <cstdio>
#include <span>
#include <utility>

#include "Cancellation.h"
#include "Frame.h"

namespace ccdlink::tools {

/// Spectra and up to 8 tracks as a labelled line plot with a title and a legend; images (and
/// more tracks) in greyscale, the first row at the bottom, a small image scaled up by a whole
/// factor; a series of spectra as a waterfall in greyscale, a spectrum per row, the first at
/// the bottom. A series of images or tracks has no one picture (std::runtime_error). A
/// cancellation is seen between rows (Interrupted); failures throw std::runtime_error.
void WritePng(const Frame& frame, std::FILE* out, const Cancellation& cancel);

/// The whole factor by which a picture of an image of width x height is scaled up: the largest
/// that keeps both sides within 1024 pixels, at least 1.
int ImageScale(int32_t width, int32_t height);

/// The low and high cut of a robust stretch: the given percentiles of the values.
std::pair<double, double> StretchLimits(std::span<const int32_t> values, double lowPercent = 0.5,
                                        double highPercent = 99.5);

}  // namespace ccdlink::tools
