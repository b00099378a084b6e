/*
 * Calls camera methods by name with text arguments and returns their outputs as text. A static
 * table describes each method's parameters and holds a lambda that makes the call. CallByName
 * finds the entry, ParseArguments fills a CallSlots from the words given, the lambda runs against
 * the link, and FormatOutputs prints the slots of the output parameters. Parser, lambdas and
 * printer share one numbering of the slots, counted per type by SlotOf, so a table entry and its
 * lambda must agree on it.
 */
#include "Methods.h"

#include <algorithm>
#include <charconv>
#include <cctype>

#include "Options.h"

namespace ccdlink::tools {
namespace {

constexpr Direction In = Direction::In;
constexpr Direction Out = Direction::Out;
constexpr ParamType L = ParamType::Long;
constexpr ParamType S = ParamType::Single;
constexpr ParamType B = ParamType::Byte;
constexpr ParamType T = ParamType::Text;
constexpr ParamType LA = ParamType::LongArray;
constexpr ParamType BA = ParamType::ByteArray;

// Compares names without regard to ASCII case. The sizes are compared first because std::equal
// takes its length from a alone and would read past a shorter b.
bool SameName(const std::string& a, const char* b) {
  const std::string_view bv = b;
  return a.size() == bv.size() && std::equal(a.begin(), a.end(), bv.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// Slot index of parameter i: how many parameters of its type come before it.
int SlotOf(const MethodSpec& m, std::size_t i) {
  // Counts inputs and outputs alike. In I2CBurstRead, lngNumBytes is the second parameter but the
  // first Long, so its slot is 0; in GetVerticalSpeed, lngIndex has slot 0 and lngSpeed slot 1.
  int n = 0;
  for (std::size_t k = 0; k < i; ++k) n += m.params[k].type == m.params[i].type ? 1 : 0;
  return n;
}

// The value of the input parameter of that name (for the lengths of output arrays).
int32_t InputValue(const MethodSpec& m, const CallSlots& s, const char* name) {
  // Only Long parameters are considered, since the result is read from the lng slots. The slot
  // must already be filled. An unknown name gives 0, which ParseArguments refuses as a length.
  for (std::size_t i = 0; i < m.params.size(); ++i) {
    if (std::string_view(m.params[i].name) == name && m.params[i].type == L) return s.lng[SlotOf(m, i)];
  }
  return 0;
}

// Adds the method's argument list to the reason and throws, so callers need no return after it.
[[noreturn]] void Usage(const MethodSpec& m, const std::string& why) {
  const auto args = ArgumentUsage(m);
  throw UsageError(why + "; usage: call " + m.name + (args.empty() ? "" : " " + args));
}

}  // namespace

// Built once, on the first call, and kept for the whole run, so pointers to entries stay valid.
// The indexes in a lambda are per type, not positions in the parameter list: reordering parameters
// of one type changes what the lambda must pass. Byte, Text and each array type have a single
// slot, so an entry can hold just one parameter of each. The fourth field of an output array names
// the Long input that gives its length, or is "SIZE" when the caller gives the length as an extra
// argument.
const std::vector<MethodSpec>& MethodTable() {
  // Parameters in the order of the interface. Lambdas call the method with the slots.
  static const std::vector<MethodSpec> table = {
      {"AbortAcquisition", {{"lngAbortStatus", Out, L}}, [](CcdLink& c, CallSlots& s) { c.AbortAcquisition(s.lng[0]); }},
      {"CoolerOFF", {}, [](CcdLink& c, CallSlots&) { c.CoolerOFF(); }},
      {"CoolerOn", {}, [](CcdLink& c, CallSlots&) { c.CoolerOn(); }},
      {"GetAcquiredData", {{"lngArray", Out, LA, "lngSize"}, {"lngSize", In, L}},
       [](CcdLink& c, CallSlots& s) { c.GetAcquiredData(s.lngArray, s.lng[0]); }},
      {"GetAcquisitionTimings", {{"sglExposure", Out, S}, {"sglAccumulate", Out, S}, {"sglKinetic", Out, S}},
       [](CcdLink& c, CallSlots& s) { c.GetAcquisitionTimings(s.sng[0], s.sng[1], s.sng[2]); }},
      {"GetDetector", {{"lngXPixels", Out, L}, {"lngYPixels", Out, L}},
       [](CcdLink& c, CallSlots& s) { c.GetDetector(s.lng[0], s.lng[1]); }},
      {"GetHardwareVersion",
       {{"lngPCB", Out, L}, {"lngFlex", Out, L}, {"lngDummy1", Out, L}, {"lngDummy2", Out, L}, {"lngDummy3", Out, L},
        {"lngDummy4", Out, L}},
       [](CcdLink& c, CallSlots& s) { c.GetHardwareVersion(s.lng[0], s.lng[1], s.lng[2], s.lng[3], s.lng[4], s.lng[5]); }},
      {"GetHorizontalSpeed", {{"lngIndex", In, L}, {"lngSpeed", Out, L}},
       [](CcdLink& c, CallSlots& s) { c.GetHorizontalSpeed(s.lng[0], s.lng[1]); }},
      {"GetNumberHorizontalSpeeds", {{"lngNumber", Out, L}},
       [](CcdLink& c, CallSlots& s) { c.GetNumberHorizontalSpeeds(s.lng[0]); }},
      {"GetNumberVerticalSpeeds", {{"lngNumber", Out, L}},
       [](CcdLink& c, CallSlots& s) { c.GetNumberVerticalSpeeds(s.lng[0]); }},
      {"GetSoftwareVersion",
       {{"lngEprom", Out, L}, {"lngCofFile", Out, L}, {"lngVXDRev", Out, L}, {"lngVXDVer", Out, L}, {"lngDLLRev", Out, L},
        {"lngDLLVer", Out, L}},
       [](CcdLink& c, CallSlots& s) { c.GetSoftwareVersion(s.lng[0], s.lng[1], s.lng[2], s.lng[3], s.lng[4], s.lng[5]); }},
      {"GetStatus", {{"lngStatus", Out, L}}, [](CcdLink& c, CallSlots& s) { c.GetStatus(s.lng[0]); }},
      {"GetTemperature", {{"lngTemperature", Out, L}, {"lngTempStatus", Out, L}},
       [](CcdLink& c, CallSlots& s) { c.GetTemperature(s.lng[0], s.lng[1]); }},
      {"GetTemperatureRange", {{"lngMinTemp", Out, L}, {"lngMaxTemp", Out, L}},
       [](CcdLink& c, CallSlots& s) { c.GetTemperatureRange(s.lng[0], s.lng[1]); }},
      {"GetVerticalSpeed", {{"lngIndex", In, L}, {"lngSpeed", Out, L}},
       [](CcdLink& c, CallSlots& s) { c.GetVerticalSpeed(s.lng[0], s.lng[1]); }},
      {"I2CBurstRead", {{"bytAddress", In, B}, {"lngNumBytes", In, L}, {"bytDataArray", Out, BA, "SIZE"}},
       [](CcdLink& c, CallSlots& s) { c.I2CBurstRead(s.byt, s.lng[0], s.bytArray); }},
      {"I2CBurstWrite", {{"bytAddress", In, B}, {"lngNumBytes", In, L}, {"bytDataArray", In, BA}},
       [](CcdLink& c, CallSlots& s) { c.I2CBurstWrite(s.byt, s.lng[0], s.bytArray); }},
      {"InAuxPort", {{"lngPort", In, L}, {"lngState", Out, L}},
       [](CcdLink& c, CallSlots& s) { c.InAuxPort(s.lng[0], s.lng[1]); }},
      {"Initialize", {{"strDirectory", In, T}}, [](CcdLink& c, CallSlots& s) { c.Initialize(s.str); }},
      {"OutAuxPort", {{"lngPort", In, L}, {"lngState", In, L}},
       [](CcdLink& c, CallSlots& s) { c.OutAuxPort(s.lng[0], s.lng[1]); }},
      {"SetAccumulationCycleTime", {{"sngTime", In, S}},
       [](CcdLink& c, CallSlots& s) { c.SetAccumulationCycleTime(s.sng[0]); }},
      {"SetAcquisitionMode", {{"lngMode", In, L}}, [](CcdLink& c, CallSlots& s) { c.SetAcquisitionMode(s.lng[0]); }},
      {"SetComplexImage", {{"lngNumImages", In, L}, {"lngImageArray", In, LA}},
       [](CcdLink& c, CallSlots& s) { c.SetComplexImage(s.lng[0], s.lngArray); }},
      {"SetExposureTime", {{"sngTime", In, S}}, [](CcdLink& c, CallSlots& s) { c.SetExposureTime(s.sng[0]); }},
      {"SetFullImage", {{"lngHBin", In, L}, {"lngVBin", In, L}},
       [](CcdLink& c, CallSlots& s) { c.SetFullImage(s.lng[0], s.lng[1]); }},
      {"SetHorizontalSpeed", {{"lngIndex", In, L}}, [](CcdLink& c, CallSlots& s) { c.SetHorizontalSpeed(s.lng[0]); }},
      {"SetImage",
       {{"lngHBin", In, L}, {"lngVBin", In, L}, {"lngHStart", In, L}, {"lngHEnd", In, L}, {"lngVStart", In, L},
        {"lngVEnd", In, L}},
       [](CcdLink& c, CallSlots& s) { c.SetImage(s.lng[0], s.lng[1], s.lng[2], s.lng[3], s.lng[4], s.lng[5]); }},
      {"SetKineticCycleTime", {{"sngTime", In, S}}, [](CcdLink& c, CallSlots& s) { c.SetKineticCycleTime(s.sng[0]); }},
      {"SetMultiTrack",
       {{"lngNumber", In, L}, {"lngHeight", In, L}, {"lngOffset", In, L}, {"lngBottom", In, L}, {"lngGap", In, L}},
       [](CcdLink& c, CallSlots& s) { c.SetMultiTrack(s.lng[0], s.lng[1], s.lng[2], s.lng[3], s.lng[4]); }},
      {"SetNumberAccumulations", {{"lngNumber", In, L}},
       [](CcdLink& c, CallSlots& s) { c.SetNumberAccumulations(s.lng[0]); }},
      {"SetNumberKinetics", {{"lngNumber", In, L}}, [](CcdLink& c, CallSlots& s) { c.SetNumberKinetics(s.lng[0]); }},
      {"SetRandomTrack", {{"lngNumTracks", In, L}, {"lngTrackArray", In, LA}},
       [](CcdLink& c, CallSlots& s) { c.SetRandomTrack(s.lng[0], s.lngArray); }},
      {"SetReadMode", {{"lngMode", In, L}}, [](CcdLink& c, CallSlots& s) { c.SetReadMode(s.lng[0]); }},
      {"SetShutter", {{"lngType", In, L}, {"lngMode", In, L}, {"lngClosingTime", In, L}, {"lngOpeningTime", In, L}},
       [](CcdLink& c, CallSlots& s) { c.SetShutter(s.lng[0], s.lng[1], s.lng[2], s.lng[3]); }},
      {"SetSingleTrack", {{"lngCenter", In, L}, {"lngHeight", In, L}},
       [](CcdLink& c, CallSlots& s) { c.SetSingleTrack(s.lng[0], s.lng[1]); }},
      {"SetTemperature", {{"lngTemperature", In, L}}, [](CcdLink& c, CallSlots& s) { c.SetTemperature(s.lng[0]); }},
      {"SetTriggerMode", {{"lngMode", In, L}}, [](CcdLink& c, CallSlots& s) { c.SetTriggerMode(s.lng[0]); }},
      {"SetVerticalSpeed", {{"lngIndex", In, L}}, [](CcdLink& c, CallSlots& s) { c.SetVerticalSpeed(s.lng[0]); }},
      {"ShutDown", {}, [](CcdLink& c, CallSlots&) { c.ShutDown(); }},
      {"StartAcquisition", {}, [](CcdLink& c, CallSlots&) { c.StartAcquisition(); }},
  };
  return table;
}

// Searches the table from the top, ignoring case, so "getstatus" finds GetStatus. The result
// points into the static table and must not be freed; it is null when no name matches.
const MethodSpec* FindMethod(const std::string& name) {
  for (const auto& m : MethodTable()) {
    if (SameName(name, m.name)) return &m;
  }
  return nullptr;
}

// Lists the words a caller types, in the order ParseArguments takes them. Outputs are left out, so
// GetAcquiredData shows just "lngSize". Brackets mark text as optional.
std::string ArgumentUsage(const MethodSpec& m) {
  std::string s;
  auto add = [&](const std::string& word) { s += (s.empty() ? "" : " ") + word; };
  for (const auto& p : m.params) {
    if (p.direction == In) {
      switch (p.type) {
        case ParamType::Long:
        case ParamType::Single:
        case ParamType::Byte: add(p.name); break;
        case ParamType::Text: add(std::string("[") + p.name + "]"); break;
        case ParamType::LongArray: add("VALUE..."); break;
        case ParamType::ByteArray: add("BYTE..."); break;
      }
    }
  }
  // A separate pass puts SIZE behind the inputs, where the parser looks for it: I2CBurstRead gives
  // "bytAddress lngNumBytes SIZE".
  for (const auto& p : m.params) {
    if (p.direction == Out && p.sizedBy && std::string_view(p.sizedBy) == "SIZE") add("SIZE");
  }
  return s;
}

// Works in two passes with one position, next, running through args: first the inputs in table
// order, then the lengths of output arrays. "SetRandomTrack 2 10 20 50 60" puts 2 in lng[0] and
// the other four values in lngArray. Throws UsageError through Usage when arguments are missing or
// left over; slots may then be partly filled.
void ParseArguments(const MethodSpec& m, const std::vector<std::string>& args, CallSlots& slots) {
  std::size_t next = 0;
  for (std::size_t i = 0; i < m.params.size(); ++i) {
    const auto& p = m.params[i];
    if (p.direction != In) continue;
    const int slot = SlotOf(m, i);
    const bool array = p.type == ParamType::LongArray || p.type == ParamType::ByteArray;
    // Text may be absent, and arrays make their own check below with their own message.
    if (!array && p.type != ParamType::Text && next >= args.size()) Usage(m, std::string("missing ") + p.name);
    switch (p.type) {
      case ParamType::Long:
        slots.lng[slot] = static_cast<int32_t>(ParseInteger(args[next++], INT32_MIN, INT32_MAX, p.name));
        break;
      case ParamType::Single:
        // The limits lie just inside the range of a float, whose largest value is about 3.4028e38.
        slots.sng[slot] = static_cast<float>(ParseReal(args[next++], -3.4e38, 3.4e38, p.name));
        break;
      case ParamType::Byte: slots.byt = static_cast<uint8_t>(ParseInteger(args[next++], 0, 255, p.name)); break;
      case ParamType::Text:
        // Without an argument, str keeps the value it had on entry.
        if (next < args.size()) slots.str = args[next++];
        break;
      case ParamType::LongArray: {
        if (next >= args.size()) Usage(m, "missing values");
        std::vector<int32_t> values;
        // Takes every remaining argument, so an array must be the last input of its method.
        for (; next < args.size(); ++next) values.push_back(static_cast<int32_t>(ParseInteger(args[next], INT32_MIN, INT32_MAX, "value")));
        slots.lngArray = BoundedArray<int32_t>(0, std::move(values));
        break;
      }
      case ParamType::ByteArray: {
        if (next >= args.size()) Usage(m, "missing bytes");
        std::vector<uint8_t> values;
        for (; next < args.size(); ++next) values.push_back(static_cast<uint8_t>(ParseInteger(args[next], 0, 255, "byte")));
        slots.bytArray = BoundedArray<uint8_t>(0, std::move(values));
        break;
      }
    }
  }
  // Output arrays get their length from an input or from a last argument.
  for (const auto& p : m.params) {
    // Has to follow the input pass: in GetAcquiredData the array stands before lngSize, whose slot
    // would not be filled yet in a single pass.
    if (p.direction != Out || !p.sizedBy) continue;
    int64_t size = 0;
    if (std::string_view(p.sizedBy) == "SIZE") {
      if (next >= args.size()) Usage(m, "missing SIZE");
      size = ParseInteger(args[next++], 1, 1 << 26, "SIZE");
    } else {
      size = InputValue(m, slots, p.sizedBy);
      // Refusing sizes below 1 keeps the upper index size - 1 from going negative. The upper limit
      // is 268435456 elements and bounds the memory one call can ask for.
      if (size < 1 || size > (1 << 28)) Usage(m, std::string(p.sizedBy) + " must be 1 or more");
    }
    // A size of 1024 gives the bounds 0 and 1023.
    if (p.type == ParamType::LongArray) slots.lngArray.ReDim(0, static_cast<int32_t>(size - 1));
    if (p.type == ParamType::ByteArray) slots.bytArray.ReDim(0, static_cast<int32_t>(size - 1));
  }
  // Checked last because SIZE may still take an argument after the inputs. "CoolerOn 5" ends here.
  if (next < args.size()) Usage(m, "too many arguments");
}

// std::to_chars without a precision gives the shortest text that reads back as the same float, so
// 0.1f prints as 0.1. It writes no terminating zero, hence the length taken from r.ptr.
std::string FormatSingle(float value) {
  char buf[32];
  const auto r = std::to_chars(buf, buf + sizeof buf, value);
  return std::string(buf, r.ptr);
}

// Writes one name=value line per output, in table order. For a detector of 1024 x 256, GetDetector
// gives "lngXPixels=1024" and "lngYPixels=256". A method without outputs gives an empty string.
std::string FormatOutputs(const MethodSpec& m, const CallSlots& slots) {
  std::string s;
  for (std::size_t i = 0; i < m.params.size(); ++i) {
    const auto& p = m.params[i];
    if (p.direction != Out) continue;
    const int slot = SlotOf(m, i);
    s += p.name;
    s += '=';
    switch (p.type) {
      case ParamType::Long: s += std::to_string(slots.lng[slot]); break;
      case ParamType::Single: s += FormatSingle(slots.sng[slot]); break;
      case ParamType::Byte: s += std::to_string(slots.byt); break;
      case ParamType::Text: s += slots.str; break;
      case ParamType::LongArray:
        for (std::size_t k = 0; k < slots.lngArray.size(); ++k) {
          // A space goes before each value but the first, so the line has none at its end.
          if (k) s += ' ';
          s += std::to_string(slots.lngArray.Values()[k]);
        }
        break;
      case ParamType::ByteArray:
        for (std::size_t k = 0; k < slots.bytArray.size(); ++k) {
          if (k) s += ' ';
          s += std::to_string(slots.bytArray.Values()[k]);
        }
        break;
    }
    s += '\n';
  }
  return s;
}

// The name and all arguments are checked before invoke, so a usage error is thrown before any
// camera method is called. Each call has its own slots, and no value carries over from an earlier
// one. Exceptions from the method itself pass through to the caller, and no outputs are formatted
// then.
std::string CallByName(CcdLink& link, const std::string& name, const std::vector<std::string>& args) {
  const MethodSpec* m = FindMethod(name);
  if (!m) throw UsageError("no camera method named '" + name + "' (ccdlink call --help lists them)");
  CallSlots slots;
  ParseArguments(*m, args, slots);
  m->invoke(link, slots);
  return FormatOutputs(*m, slots);
}

}  // namespace ccdlink::tools
