#pragma once
// The client program "ccdlink".

#include <functional>
#include <string>
#include <vector>

#include "Cancellation.h"
#include "Connection.h"

namespace ccdlink::tools {

/// A command that the program adds to the built-in ones (the web page, where the build has
/// it), so that this room needs nothing of the rooms that build on it.
struct ClientCommand {
  std::string name;
  const char* usage;  ///< what "ccdlink NAME --help" prints
  /// Runs the command on its arguments, with Ctrl-C and SIGTERM caught as the cancellation.
  std::function<int(const Endpoint&, const std::vector<std::string>&, Cancellation&)> run;
};

/// Runs "ccdlink" with its arguments (without the program name) and the further commands;
/// returns the exit status: 0 done, 1 failed, 2 bad command line, 130 interrupted.
int RunClient(const std::vector<std::string>& args, const std::vector<ClientCommand>& more = {});

}  // namespace ccdlink::tools
