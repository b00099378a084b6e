#include "Temperature.h"

#include "ccdlink/ReturnCodes.h"

namespace ccdlink::tools {

TemperatureReading ReadTemperature(CcdLink& link) {
  TemperatureReading reading;
  try {
    int32_t t = 0;
    link.GetTemperature(t, reading.code);
    reading.value = t;
  } catch (const LinkError& e) {
    const bool state =
        e.Number() < 0 && e.Code() >= ReturnCode::TemperatureCodes && e.Code() <= ReturnCode::TemperatureDrift;
    if (!state) throw;
    reading.code = e.Code();
  }
  return reading;
}

}  // namespace ccdlink::tools
