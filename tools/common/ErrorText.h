#pragma once
// Raised errors and return codes as the programs print them.

#include <cstdint>
#include <string>

#include "ccdlink/LinkError.h"

namespace ccdlink::tools {

/// "error 20034 (0x80044E42): The cooler is turned off." for a raised coded error (its return
/// code, then its number); "error 48: Error in loading DLL" for the others.
std::string FormatError(const LinkError& error);

/// The text of a driver or link code, as the library gives it.
std::string CodeText(int32_t code);

/// What a client is told when the server closes a connection before answering anything on it.
const char* TurnedAwayText();

}  // namespace ccdlink::tools
