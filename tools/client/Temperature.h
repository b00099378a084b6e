#pragma once
// The sensor's temperature and the cooler's state, as every face of the camera reads them.

#include <cstdint>
#include <optional>

#include "ccdlink/CcdLink.h"

namespace ccdlink::tools {

struct TemperatureReading {
  std::optional<int32_t> value;  ///< degrees C; none when the state came without a temperature
  int32_t code = 0;              ///< the cooler's state: GetTemperature's code
};

/// Reads the temperature once. The link raises some temperature states (the cooler off, a
/// drift) as errors, without the temperature: a raised temperature state (20033 to 20040) is
/// returned as the code. Any other error (the connection, the camera) is raised.
TemperatureReading ReadTemperature(CcdLink& link);

}  // namespace ccdlink::tools
