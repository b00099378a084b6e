#pragma once
// The server program as a Windows service: "--install-service [OPTIONS]" registers it with the
// service control manager, to start with Windows and serve with those options, its lines in a
// log file (--log-file, by default ccdlink-server.log beside the program); "--remove-service"
// unregisters it; "--service", the first word of the command line that the installed service
// runs, serves under the service control manager and stops gently (the warm-up included) when
// the service is stopped. ServiceWindows.cpp and ServicePosix.cpp hold the two implementations
// (elsewhere the system's own service manager runs the program as it is, and these words are
// refused).

#include <optional>
#include <string>
#include <vector>

#include "ServerOptions.h"

namespace ccdlink::tools {

/// The service's name, as "sc start" and "net stop" take it.
inline constexpr const char* kServiceName = "ccdlink-server";

/// Before the command line is read: when it begins with --service (Windows), serves under the
/// service control manager and returns the exit status; where there are no services of ours,
/// refuses every service word with status 2. Nothing otherwise.
std::optional<int> RunServiceCommandLine(const std::vector<std::string>& args);

/// --install-service or --remove-service, as the settings read from the command line `args`
/// ask: the exit status (0 done, 1 failed, 2 bad command line).
int RunServiceCommand(const ServerSettings& s, const std::vector<std::string>& args);

}  // namespace ccdlink::tools
