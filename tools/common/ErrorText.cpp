#include "ErrorText.h"

#include <cstdio>

#include "ccdlink/ReturnCodes.h"

namespace ccdlink::tools {

std::string FormatError(const LinkError& error) {
  // Coded errors in hexadecimal (0x8004....), the standard and system errors in decimal.
  char number[16];
  if (error.Number() < 0) {
    std::snprintf(number, sizeof number, "0x%08X", static_cast<uint32_t>(error.Number()));
  } else {
    std::snprintf(number, sizeof number, "%d", error.Number());
  }
  return std::string("error ") + number + ": " + error.Description();
}

std::string CodeText(int32_t code) { return ReturnCodeText(code, 0); }

}  // namespace ccdlink::tools
