// An errno value's message, as the sockets' errors carry it.

#include <system_error>

#include "SystemText.h"

namespace ccdlink::capi {

std::string SystemErrorText(int32_t number) { return std::system_category().message(number); }

}  // namespace ccdlink::capi
