#pragma once
// The camera methods by name, with their parameters, so that any of them can be called from a
// command line. The command table drives parsing, the call and the printing of the results.

#include <string>
#include <vector>

#include "ccdlink/CcdLink.h"
#include "commands/ArgumentSlots.h"
#include "commands/CommandTable.h"

namespace ccdlink::tools {

using commands::ArgumentSlots;
using commands::CommandRow;

/// Every camera method of CcdLink (the command table's public methods), in alphabetical order.
const std::vector<const CommandRow*>& MethodTable();

/// The method of that name (any letter case), or nullptr.
const CommandRow* FindMethod(const std::string& name);

/// The arguments a method takes on the command line, e.g. "lngIndex" or "lngNumTracks VALUE...".
/// An output array's length comes from the input that counts it (GetAcquiredData's lngSize) or
/// from a last argument SIZE (I2CBurstRead's buffer).
std::string ArgumentUsage(const CommandRow& method);

/// "ccdlink call METHOD --help": the method's arguments, inputs and outputs with their types.
std::string MethodUsage(const CommandRow& method);

/// Fills the slots from command-line arguments; throws UsageError naming the method's usage.
void ParseArguments(const CommandRow& method, const std::vector<std::string>& args, ArgumentSlots& slots);

/// The output parameters, one "name=value" line each (arrays as values separated by spaces).
std::string FormatOutputs(const CommandRow& method, ArgumentSlots& slots);

/// Parses, calls and formats: the whole of "call METHOD ARG...".
std::string CallByName(CcdLink& link, const std::string& name, const std::vector<std::string>& args);

}  // namespace ccdlink::tools
