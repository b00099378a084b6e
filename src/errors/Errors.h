#pragma once
// Return codes and their texts; the number under which a code is raised.

#include <cstdint>
#include <string>

#include "ccdlink/LinkError.h"

namespace ccdlink {

// Codes the link itself uses.
inline constexpr int32_t DRV_SUCCESS = 20002;
inline constexpr int32_t ERR_CONNECT_TIMEOUT = 20201;
inline constexpr int32_t ERR_NO_RESPONSE = 20202;
inline constexpr int32_t ERR_BAD_RESPONSE = 20203;
inline constexpr int32_t ERR_CONNECTION_OPEN = 20204;
inline constexpr int32_t ERR_DATA_ACCESS = 20205;

inline constexpr const char* kUnknownErrorText = "Unknown Error Number";

/// The text of a code; the parameter codes (20066 to 20069, 20076, 20077) by the context
/// command, the command code of the last request built.
const char* ErrorText(int32_t code, int16_t contextCommand);

/// The number under which a code is raised: code + 0x80040000 with overflow detection (a code
/// below -262144 raises the overflow error instead).
int32_t ErrorNumber(int32_t code);

/// Forms the number and text of a code. The text is the description of the error that the
/// caller raises at once with the number returned.
int32_t DescribeError(const int32_t& code, int16_t contextCommand, std::string& description);

/// The coded error for a code, ready to throw.
LinkError CodedError(int32_t code, int16_t contextCommand);

}  // namespace ccdlink
