// The service commands are Windows's: a POSIX system's service manager runs the program as it is.
#include <algorithm>

#include "Service.h"
#include "ServerOutput.h"

namespace ccdlink::tools {

const char* kServiceUsage = "";

std::optional<int> RunServiceCommand(const std::vector<std::string>& args) {
  for (const char* word : {"--install-service", "--remove-service", "--service"}) {
    if (std::find(args.begin(), args.end(), word) != args.end()) {
      PrintError(std::string(word) + " is for Windows: here the system's service manager runs ccdlink-server as it is" +
                 " (ccdlink-server --help)");
      return 2;
    }
  }
  return std::nullopt;
}

}  // namespace ccdlink::tools
