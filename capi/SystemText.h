#pragma once
// The operating system's message for one of its error numbers, as the library's sockets give
// it: one file per system.

#include <cstdint>
#include <string>

namespace ccdlink::capi {

std::string SystemErrorText(int32_t number);

}  // namespace ccdlink::capi
