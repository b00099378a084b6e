#pragma once
// The camera methods by name, with their parameters, so that any of them can be called from a
// command line: one table drives parsing, the call and the printing of the results.

#include <cstdint>
#include <string>
#include <vector>

#include "ccdlink/BoundedArray.h"
#include "ccdlink/CcdLink.h"

namespace ccdlink::tools {

enum class Direction { In, Out };
enum class ParamType { Long, Single, Byte, Text, LongArray, ByteArray };

/// One parameter, named as the interface names it.
struct ParamSpec {
  const char* name;
  Direction direction;
  ParamType type;
  /// For an output array: the input parameter whose value gives its length, or "SIZE" when an
  /// extra argument on the command line gives it.
  const char* sizedBy = nullptr;
};

/// The values a call works on. The n-th parameter of a type uses the n-th slot of that type.
struct CallSlots {
  int32_t lng[6] = {};
  float sng[3] = {};
  uint8_t byt = 0;
  std::string str;
  BoundedArray<int32_t> lngArray;
  BoundedArray<uint8_t> bytArray;
};

struct MethodSpec {
  const char* name;
  std::vector<ParamSpec> params;
  void (*invoke)(CcdLink& link, CallSlots& slots);
};

/// Every camera method of CcdLink, in alphabetical order.
const std::vector<MethodSpec>& MethodTable();

/// The method of that name (any letter case), or nullptr.
const MethodSpec* FindMethod(const std::string& name);

/// The arguments a method takes on the command line, e.g. "lngIndex" or "lngNumTracks VALUE...".
std::string ArgumentUsage(const MethodSpec& method);

/// Fills the slots from command-line arguments; throws UsageError naming the method's usage.
void ParseArguments(const MethodSpec& method, const std::vector<std::string>& args, CallSlots& slots);

/// The output parameters, one "name=value" line each (arrays as values separated by spaces).
std::string FormatOutputs(const MethodSpec& method, const CallSlots& slots);

/// Parses, calls and formats: the whole of "call METHOD ARG...".
std::string CallByName(CcdLink& link, const std::string& name, const std::vector<std::string>& args);

/// The shortest text that reads back as the same single-precision value.
std::string FormatSingle(float value);

}  // namespace ccdlink::tools
