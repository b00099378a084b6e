#pragma once
// "ccdlink web": a page in the browser to watch and drive the camera, for many viewers at once.

#include <string>
#include <vector>

#include "Cancellation.h"
#include "Connection.h"

namespace ccdlink::tools {

/// The text of "ccdlink web --help".
extern const char* kWebUsage;

/// Serves the page until `interrupt` is requested; returns the exit status. Throws UsageError
/// for a bad command line.
int RunWeb(const Endpoint& endpoint, const std::vector<std::string>& args, Cancellation& interrupt);

}  // namespace ccdlink::tools
