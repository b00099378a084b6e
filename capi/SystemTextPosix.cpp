// An errno value's message, as the sockets' errors (Asio's) carry it.

#include <cerrno>
#include <system_error>

#include "SystemText.h"

namespace ccdlink::capi {

std::string SystemErrorText(int32_t number) {
  // Asio names a cancelled operation itself.
  if (number == ECANCELED) return "Operation aborted.";
  return std::system_category().message(number);
}

}  // namespace ccdlink::capi
