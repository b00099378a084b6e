#pragma once
// What "ccdlink --help" and "ccdlink COMMAND --help" print.

#include <string>

namespace ccdlink::tools {

extern const char* kClientUsage;
extern const char* kInfoUsage;
extern const char* kCoolUsage;
extern const char* kWarmUsage;
extern const char* kAcquireUsage;
/// "ccdlink call --help", with every camera method and its arguments.
std::string CallUsage();

}  // namespace ccdlink::tools
