// ccdlink: the command-line client, with the web page where the build has it.
#include "Client.h"
#if CCDLINK_TOOLS_HAVE_WEB
#include "Web.h"
#endif

int main(int argc, char** argv) {
  std::vector<ccdlink::tools::ClientCommand> more;
#if CCDLINK_TOOLS_HAVE_WEB
  more.push_back({"web", ccdlink::tools::kWebUsage, ccdlink::tools::RunWeb});
#endif
  return ccdlink::tools::RunClient({argv + 1, argv + argc}, more);
}
