#pragma once
// The server program as a Windows service: "--install-service [OPTIONS]" registers it with the
// service control manager, to start with Windows and serve with those options; "--remove-service"
// unregisters it; "--service", the first word of the command line that the installed service
// runs, serves under the service control manager, its lines appended to ccdlink-server.log
// beside the program, and stops gently (the warm-up included) when the service is stopped.
// ServiceWindows.cpp and ServicePosix.cpp hold the two implementations (elsewhere the system's
// own service manager runs the program as it is, and these words are refused).

#include <optional>
#include <string>
#include <vector>

namespace ccdlink::tools {

/// The service's name, as "sc start" and "net stop" take it.
inline constexpr const char* kServiceName = "ccdlink-server";

/// When the command line holds --install-service, --remove-service or --service: does it and
/// returns the exit status (0 done, 1 failed, 2 bad command line). Nothing otherwise.
std::optional<int> RunServiceCommand(const std::vector<std::string>& args);

/// The lines that "ccdlink-server --help" adds for the service commands; empty where there are
/// none.
extern const char* kServiceUsage;

}  // namespace ccdlink::tools
