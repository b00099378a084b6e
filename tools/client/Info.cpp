/*
 * Gathers what a camera tells about itself through a series of queries on the link, then formats
 * the results once, as JSON or as aligned text. All queries come before any formatting, so an
 * error raised by one of them leaves no partial output. Both forms draw on the same values, but
 * the JSON carries all six hardware and software numbers while the text shows a selection.
 */
#include "Info.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <sstream>
#include <vector>

#include "ErrorText.h"
#include "SimCamera.h"
#include "Temperature.h"

namespace ccdlink::tools {

std::string InfoText(CcdLink& link, bool json) {
  int32_t w = 0, h = 0;
  link.GetDetector(w, h);
  int32_t hw[6] = {}, sw[6] = {};
  link.GetHardwareVersion(hw[0], hw[1], hw[2], hw[3], hw[4], hw[5]);
  link.GetSoftwareVersion(sw[0], sw[1], sw[2], sw[3], sw[4], sw[5]);
  std::vector<int32_t> hs, vs;
  int32_t n = 0;
  link.GetNumberHorizontalSpeeds(n);
  // At most 64 speeds are asked for, however many the camera reports; a count of zero or less
  // leaves the list empty.
  for (int32_t i = 0; i < n && i < 64; ++i) {
    int32_t speed = 0;
    link.GetHorizontalSpeed(i, speed);
    hs.push_back(speed);
  }
  link.GetNumberVerticalSpeeds(n);
  for (int32_t i = 0; i < n && i < 64; ++i) {
    int32_t speed = 0;
    link.GetVerticalSpeed(i, speed);
    vs.push_back(speed);
  }
  int32_t tmin = 0, tmax = 0;
  link.GetTemperatureRange(tmin, tmax);
  int32_t status = 0;
  link.GetStatus(status);
  // The value is missing when the camera cannot tell its temperature, but the code is there either
  // way.
  const TemperatureReading reading = ReadTemperature(link);
  const std::optional<int32_t> temperature = reading.value;
  const int32_t tempCode = reading.code;
  const bool simulated = IsSimulatedCamera({hw[0], hw[1], hw[2], hw[3], hw[4], hw[5]});

  if (json) {
    // In the order of the readable text, not sorted by name.
    nlohmann::ordered_json j;
    j["simulated"] = simulated;
    j["detector"] = {{"width", w}, {"height", h}};
    j["hardwareVersion"] = {{"PCB", hw[0]},    {"Flex", hw[1]},   {"Dummy1", hw[2]},
                            {"Dummy2", hw[3]}, {"Dummy3", hw[4]}, {"Dummy4", hw[5]}};
    j["softwareVersion"] = {{"Eprom", sw[0]},  {"CofFile", sw[1]}, {"VXDRev", sw[2]},
                            {"VXDVer", sw[3]}, {"DLLRev", sw[4]},  {"DLLVer", sw[5]}};
    j["horizontalSpeeds"] = hs;
    j["verticalSpeeds"] = vs;
    j["temperatureRange"] = {{"min", tmin}, {"max", tmax}};
    j["status"] = {{"code", status}, {"text", CodeText(status)}};
    // The key stays in place with null when there is no reading. Both branches are spelled out as
    // JSON values because the conditional operator needs a common type.
    j["temperature"] = {{"value", temperature ? nlohmann::ordered_json(*temperature) : nlohmann::ordered_json(nullptr)},
                        {"code", tempCode},
                        {"text", CodeText(tempCode)}};
    return j.dump(2) + "\n";
  }
  std::ostringstream o;
  // Joins the values with commas, so 1 and 2 give "1, 2"; an empty list reads "none" rather than
  // leaving a blank.
  auto list = [&](const std::vector<int32_t>& v) {
    std::string s;
    for (std::size_t i = 0; i < v.size(); ++i) s += (i ? ", " : "") + std::to_string(v[i]);
    return v.empty() ? std::string("none") : s;
  };
  if (simulated) o << "camera              simulated: its images are made up, not measured\n";
  // The driver and DLL numbers are stored with the second part first: sw[2] = 5 and sw[3] = 3
  // print as "3.5".
  o << "detector            " << w << " x " << h << " pixels\n"
    << "hardware version    PCB " << hw[0] << ", flex " << hw[1] << "\n"
    << "software version    EPROM " << sw[0] << ", COF " << sw[1] << ", VxD " << sw[3] << "." << sw[2] << ", DLL "
    << sw[5] << "." << sw[4] << "\n"
    << "horizontal speeds   " << list(hs) << "\n"
    << "vertical speeds     " << list(vs) << "\n"
    << "temperature range   " << tmin << " to " << tmax << " C\n"
    << "status              " << CodeText(status) << " (" << status << ")\n"
    << "temperature         " << (temperature ? std::to_string(*temperature) + " C, " : std::string())
    << CodeText(tempCode) << " (" << tempCode << ")\n";
  return o.str();
}

}  // namespace ccdlink::tools
