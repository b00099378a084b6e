#pragma once
// The sensor's temperature and the cooler's state, as every face of the camera reads them.

#include <cstdint>
#include <optional>

#include "ccdlink/CcdLink.h"

namespace ccdlink::tools {

struct TemperatureReading {
  std::optional<int32_t> value;  ///< degrees C; none when the camera has none to tell
  int32_t code = 0;              ///< the cooler's state: GetTemperature's code
};

/// Reads the temperature once, with the cooler's state: every temperature state (20033 to
/// 20040, the cooler off and a drift among them) comes with the camera's temperature, but for
/// 20039 (the camera has none to tell). Any other error (the connection, the camera) is raised.
TemperatureReading ReadTemperature(CcdLink& link);

}  // namespace ccdlink::tools
