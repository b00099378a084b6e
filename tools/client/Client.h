#pragma once
// The client program "ccdlink".

#include <string>
#include <vector>

namespace ccdlink::tools {

/// Runs "ccdlink" with its arguments (without the program name); returns the exit status:
/// 0 done, 1 failed, 2 bad command line, 130 interrupted.
int RunClient(const std::vector<std::string>& args);

}  // namespace ccdlink::tools
