#include "Temperature.h"

#include "ccdlink/ReturnCodes.h"

namespace ccdlink::tools {

TemperatureReading ReadTemperature(CcdLink& link) {
  TemperatureReading reading;
  int32_t t = 0;
  link.GetTemperatureReading(t, reading.code);
  // A camera that cannot tell its temperature says so: the reply's bytes are then no reading.
  if (reading.code != ReturnCode::TemperatureNotSupported) reading.value = t;
  return reading;
}

}  // namespace ccdlink::tools
