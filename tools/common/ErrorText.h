#pragma once
// Raised errors and return codes as the programs print them.

#include <cstdint>
#include <string>

#include "ccdlink/LinkError.h"

namespace ccdlink::tools {

/// "error 0x80044E42: The cooler is turned off." for a raised error.
std::string FormatError(const LinkError& error);

/// The text of a driver or link code, as the library gives it.
std::string CodeText(int32_t code);

}  // namespace ccdlink::tools
