#pragma once
// The server program "ccdlink-server".

#include <string>
#include <vector>

namespace ccdlink::tools {

/// Runs "ccdlink-server" with its arguments (without the program name) until Ctrl-C or
/// SIGTERM; returns the exit status: 0 after a gentle stop, 1 failed, 2 bad command line.
int RunServer(const std::vector<std::string>& args);

}  // namespace ccdlink::tools
