#pragma once
// The system's texts for its error codes, on Windows.

#include <string>

namespace ccdlink::platform {

/// The system's text for an error code (FormatMessage), without its closing full stop and line
/// break, its insert %1 filled with `insert` (a message such as 193's, "%1 is not a valid Win32
/// application", names what failed). Where the system has no text for a Winsock code (Wine
/// lacks most), a text of this library's own naming the code's constant; empty for any other
/// code without a text.
std::string SystemMessage(unsigned long code, const std::string& insert = {});

}  // namespace ccdlink::platform
