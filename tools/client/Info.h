#pragma once
// What "ccdlink info" prints.

#include <string>

#include "ccdlink/CcdLink.h"

namespace ccdlink::tools {

/// Detector, versions, speeds, temperature range, status and temperature, readable or as JSON.
std::string InfoText(CcdLink& link, bool json);

}  // namespace ccdlink::tools
