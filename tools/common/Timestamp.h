#pragma once
// Times as the files record them.

#include <string>

namespace ccdlink::tools {

/// Present time, UTC, as FITS writes DATE-OBS (YYYY-MM-DDThh:mm:ss.sss).
std::string UtcTimestamp();

}  // namespace ccdlink::tools
