// The service commands are Windows's: a POSIX system's service manager runs the program as it is.
#include <algorithm>

#include "ServerOutput.h"
#include "Service.h"

namespace ccdlink::tools {

std::optional<int> RunServiceCommandLine(const std::vector<std::string>& args) {
  for (const char* word : {"--install-service", "--remove-service", "--service"}) {
    if (std::find(args.begin(), args.end(), word) != args.end()) {
      PrintError(std::string(word) + " is for Windows: here the system's service manager runs ccdlink-server as it is" +
                 " (ccdlink-server --help)");
      return 2;
    }
  }
  return std::nullopt;
}

// The options of the service are no rows of this system's table: never set.
int RunServiceCommand(const ServerSettings&, const std::vector<std::string>&) {
  PrintError("the service commands are for Windows");
  return 2;
}

}  // namespace ccdlink::tools
