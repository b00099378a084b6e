#pragma once
// Times as the files record them.

#include <optional>
#include <string>

namespace ccdlink::tools {

/// Present time, UTC, as FITS writes DATE-OBS (YYYY-MM-DDThh:mm:ss.sss).
std::string UtcTimestamp();

/// Seconds since 1970 of such a timestamp (UTC); nullopt when it is not one.
std::optional<double> TimestampSeconds(const std::string& timestamp);

/// A time in seconds since 1970 as such a timestamp; "19700101T000000" without punctuation and
/// fraction when compact (for file names).
std::string TimestampOf(double seconds, bool compact = false);

}  // namespace ccdlink::tools
