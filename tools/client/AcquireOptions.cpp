/*
 * Turns the text of command-line options into settings structs for one acquisition and for a
 * series of them. The two Declare functions register the option names on an OptionSet, and the two
 * ParseSettings functions read the same names back, filling in default texts and limits and
 * refusing combinations that contradict each other. Values go through small parsers for choices,
 * ranges and regions, and a refusal made here is thrown as a UsageError that names the option.
 * Nothing here talks to a camera, so limits that depend on the detector's size are not checked.
 */
#include "AcquireOptions.h"

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace ccdlink::tools {
namespace {

// The match is exact and case-sensitive. E can't be deduced from a nested braced list, so callers
// name it.
template <class E>
E ParseChoice(const std::string& option, const std::string& text,
              std::initializer_list<std::pair<const char*, E>> choices) {
  std::string names;
  for (const auto& [name, value] : choices) {
    if (text == name) return value;
    // Names gather only while nothing matches, so the error lists the full set: "opn" for
    // --shutter gives "'opn' is not one of auto, open, closed".
    names += (names.empty() ? "" : ", ") + std::string(name);
  }
  throw UsageError("--" + option + ": '" + text + "' is not one of " + names);
}

// "FIRST<separator>LAST", both from 1, LAST not below FIRST.
PixelRange ParseRange(const std::string& item, char separator, const std::string& what) {
  // Searching from index 1 keeps a leading minus from being taken as the separator: "-5-9" splits
  // into "-5" and "9", and -5 then meets the lower limit of 1.
  const auto at = item.find(separator, 1);
  if (at == std::string::npos) {
    throw UsageError(what + ": '" + item + "' is not of the form FIRST" + separator + "LAST");
  }
  const auto first = static_cast<int32_t>(ParseInteger(item.substr(0, at), 1, INT32_MAX, what));
  // The first value is the lower limit for the last, so "10-10" is a single row and "20-10" falls
  // outside the limits.
  const auto last = static_cast<int32_t>(ParseInteger(item.substr(at + 1), first, INT32_MAX, what));
  return {first, last};
}

// "X0:X1,Y0:Y1": the first and last column and row, from 1.
Region ParseRegion(const std::string& text) {
  const auto comma = text.find(',');
  // Form errors quote the whole text rather than the half at hand; range errors say whether
  // columns or rows were meant.
  auto range = [&](const std::string& part, const char* what) {
    const auto colon = part.find(':');
    if (colon == std::string::npos) {
      throw UsageError("--region: '" + text + "' is not of the form X0:X1,Y0:Y1 (columns and rows from 1)");
    }
    const auto first =
        static_cast<int32_t>(ParseInteger(part.substr(0, colon), 1, INT32_MAX, std::string("--region ") + what));
    const auto last =
        static_cast<int32_t>(ParseInteger(part.substr(colon + 1), first, INT32_MAX, std::string("--region ") + what));
    return PixelRange{first, last};
  };
  if (comma == std::string::npos) {
    throw UsageError("--region: '" + text + "' is not of the form X0:X1,Y0:Y1 (columns and rows from 1)");
  }
  // Braces evaluate left to right, so a fault in the columns is reported before one in the rows.
  return Region{range(text.substr(0, comma), "columns"), range(text.substr(comma + 1), "rows")};
}

}  // namespace

// Ranges keep the order given; overlaps and duplicates are not looked for here.
std::vector<PixelRange> ParseTrackRows(const std::string& text, const std::string& what) {
  std::vector<PixelRange> rows;
  std::size_t at = 0;
  // With <=, an empty text or a trailing comma yields an empty item, which ParseRange refuses.
  // "10-29,40-59" has 11 characters: the start moves 0, 6, 12 and the loop ends.
  while (at <= text.size()) {
    // Capping at the size matters: npos + 1 would wrap to 0 and restart the list for ever.
    const auto comma = std::min(text.find(',', at), text.size());
    rows.push_back(ParseRange(text.substr(at, comma - at), '-', what));
    at = comma + 1;
  }
  return rows;
}

AcquireSettings ParseAcquireSettings(const OptionSet& o) {
  AcquireSettings s;
  s.exposure = ParseReal(o.Get("exposure", "0.1"), 0, 1e6, "--exposure");
  // Read before the options whose checks depend on the mode.
  s.mode = ParseReadMode(o.Get("read-mode", "image"));
  if (const auto bin = o.Get("bin")) {
    std::tie(s.hbin, s.vbin) = ParsePair(*bin, "--bin");
    // An explicit 1 by 1 binning is accepted in every mode.
    if (s.mode != ReadMode::Image && (s.hbin != 1 || s.vbin != 1))
      throw UsageError("--bin applies to --read-mode image only: tracks are read at the full width");
  }
  s.accumulations = static_cast<int32_t>(ParseInteger(o.Get("accumulations", "1"), 1, 1000000, "--accumulations"));
  if (const auto c = o.Get("accumulate-cycle")) s.accumulateCycle = ParseReal(*c, 0, 1e6, "--accumulate-cycle");
  s.kinetics = static_cast<int32_t>(ParseInteger(o.Get("kinetics", "1"), 1, 1000000, "--kinetics"));
  if (const auto c = o.Get("cycle")) {
    // Relies on the kinetics count parsed just above; its default of 1 also refuses --cycle.
    if (s.kinetics < 2) throw UsageError("--cycle applies to a kinetic series: give --kinetics N too");
    s.kineticCycle = ParseReal(*c, 0, 1e6, "--cycle");
  }
  if (const auto r = o.Get("region")) {
    if (s.mode != ReadMode::Image) throw UsageError("--region applies to --read-mode image only");
    s.region = ParseRegion(*r);
  }
  s.tracks = static_cast<int32_t>(ParseInteger(o.Get("tracks", "2"), 1, 100000, "--tracks"));
  s.trackHeight = static_cast<int32_t>(ParseInteger(o.Get("track-height", "0"), 0, INT32_MAX, "--track-height"));
  if (const auto centre = o.Get("track-center")) {
    s.trackCenter = static_cast<int32_t>(ParseInteger(*centre, 1, INT32_MAX, "--track-center"));
  }
  s.trackOffset =
      static_cast<int32_t>(ParseInteger(o.Get("track-offset", "0"), INT32_MIN, INT32_MAX, "--track-offset"));
  // Required in random-track mode and refused in the others, so neither case passes silently.
  if (const auto list = o.Get("track-rows")) {
    if (s.mode != ReadMode::RandomTrack) throw UsageError("--track-rows applies to --read-mode random-track only");
    s.trackRows = ParseTrackRows(*list, "--track-rows");
  } else if (s.mode == ReadMode::RandomTrack) {
    throw UsageError("--read-mode random-track needs --track-rows, e.g. --track-rows 10-29,40-59");
  }
  s.hspeed = static_cast<int32_t>(ParseInteger(o.Get("hspeed", "0"), 0, 63, "--hspeed"));
  s.vspeed = static_cast<int32_t>(ParseInteger(o.Get("vspeed", "0"), 0, 63, "--vspeed"));
  s.shutter = ParseChoice<ShutterMode>(
      "shutter", o.Get("shutter", "auto"),
      {{"auto", ShutterMode::Auto}, {"open", ShutterMode::Open}, {"closed", ShutterMode::Closed}});
  s.shutterTtlHigh = ParseChoice<bool>("shutter-ttl", o.Get("shutter-ttl", "high"), {{"high", true}, {"low", false}});
  s.shutterOpening =
      static_cast<int32_t>(ParseInteger(o.Get("shutter-opening", "0"), 0, INT32_MAX, "--shutter-opening"));
  s.shutterClosing =
      static_cast<int32_t>(ParseInteger(o.Get("shutter-closing", "0"), 0, INT32_MAX, "--shutter-closing"));
  s.frameType = ParseChoice<FrameType>(
      "frame-type", o.Get("frame-type", "light"),
      {{"light", FrameType::Light}, {"bias", FrameType::Bias}, {"dark", FrameType::Dark}, {"flat", FrameType::Flat}});
  s.trigger = ParseChoice<TriggerMode>("trigger", o.Get("trigger", "internal"),
                                       {{"internal", TriggerMode::Internal}, {"external", TriggerMode::External}});
  if (const auto c = o.Get("set-point")) s.setPoint = static_cast<int32_t>(ParseInteger(*c, -300, 100, "--set-point"));
  s.pipeline = static_cast<int32_t>(ParseInteger(o.Get("pipeline", "1"), 1, CcdLink::kMaxPipelineDepth, "--pipeline"));
  s.bulk = o.Has("bulk");
  return s;
}

SeriesSettings ParseSeriesSettings(const OptionSet& o) {
  SeriesSettings s;
  s.count = static_cast<int32_t>(ParseInteger(o.Get("count", "1"), 0, 100000000, "--count"));
  s.every = ParseReal(o.Get("every", "0"), 0, 1e7, "--every");
  // Only a missing --count is refused: --count 1 with --every passes.
  if (o.Has("every") && s.count == 1 && !o.Has("count")) {
    throw UsageError("--every applies to a series: give --count N too (0: until Ctrl-C)");
  }
  return s;
}

void DeclareSeriesOptions(OptionSet& o) { o.Value("count").Value("every"); }

// Each name must match the one ParseAcquireSettings reads; bulk is a flag because only its
// presence is tested.
void DeclareAcquireOptions(OptionSet& o) {
  o.Value("exposure").Value("read-mode").Value("bin").Value("accumulations").Value("accumulate-cycle");
  o.Value("kinetics").Value("cycle").Value("region");
  o.Value("tracks").Value("track-height").Value("track-center").Value("track-offset").Value("track-rows");
  o.Value("hspeed").Value("vspeed").Value("shutter").Value("shutter-ttl").Value("trigger").Value("set-point");
  o.Value("shutter-opening").Value("shutter-closing").Value("frame-type");
  o.Value("pipeline").Flag("bulk");
}

}  // namespace ccdlink::tools
