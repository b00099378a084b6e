#pragma once
// DescribeError: the number and text of a return code, for the error that is raised at once.

#include <cstdint>
#include <string>

#include "ccdlink/ReturnCodes.h"

namespace ccdlink {

/// Forms the number and text of a code; the parameter codes take their text by the context
/// command, the command code of the last request built. The caller raises the error at once
/// with the number returned and the description. A code below -262144 raises the overflow
/// error instead.
int32_t DescribeError(const int32_t& code, int16_t contextCommand, std::string& description);

}  // namespace ccdlink
