#pragma once
// The options that set up an acquisition, shared by `ccdlink acquire` and the web page, so
// that both take the same values with the same ranges and the same errors.

#include <string>
#include <vector>

#include "Acquisition.h"
#include "Options.h"

namespace ccdlink::tools {

/// Declares --exposure, --read-mode, --bin, --region, --accumulations, --accumulate-cycle,
/// --kinetics, --cycle, the track options, the speeds, shutter (mode, level, timings),
/// trigger, --frame-type, --set-point, --pipeline and --bulk: what one acquisition is.
void DeclareAcquireOptions(OptionSet& options);

/// "10-29,40-59": the first and last row of each track, from 1. Throws UsageError naming what.
std::vector<PixelRange> ParseTrackRows(const std::string& text, const std::string& what);

/// The settings from parsed options; throws UsageError naming the option and its range.
AcquireSettings ParseAcquireSettings(const OptionSet& options);

/// Declares --count and --every: a timed series of acquisitions.
void DeclareSeriesOptions(OptionSet& options);
SeriesSettings ParseSeriesSettings(const OptionSet& options);

}  // namespace ccdlink::tools
