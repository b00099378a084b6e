#include "ErrorText.h"

#include <cstdio>

#include "ccdlink/ReturnCodes.h"

namespace ccdlink::tools {

std::string FormatError(const LinkError& error) {
  // A coded error by its return code, in decimal as the server's log and the driver's
  // documentation give it, with the raised number in hexadecimal beside it; the standard and
  // system errors by their number.
  char number[40];
  const auto raised = static_cast<uint32_t>(error.Number());
  if (error.Number() < 0 && error.Code() >= 0 && error.Code() <= 0xFFFF) {
    std::snprintf(number, sizeof number, "%d (0x%08X)", static_cast<int>(error.Code()), raised);
  } else if (error.Number() < 0) {
    std::snprintf(number, sizeof number, "0x%08X", raised);
  } else {
    std::snprintf(number, sizeof number, "%d", error.Number());
  }
  return std::string("error ") + number + ": " + error.Description();
}

std::string CodeText(int32_t code) { return ReturnCodeText(code, 0); }

const char* TurnedAwayText() {
  return "the server closed the connection: it is serving another client, or does not allow this address";
}

}  // namespace ccdlink::tools
