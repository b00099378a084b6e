#pragma once
// The command line of the server program "ccdlink-server".

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "AddressFilter.h"
#include "Options.h"
#include "ServerDriver.h"
#include "SimCamera.h"
#include "ccdlink/Platform.h"

namespace ccdlink::tools {

/// The text of "ccdlink-server --help".
extern const char* kServerUsage;

/// What the command line asks for.
struct ServerSettings {
  bool help = false;     ///< --help: print the usage, nothing else is checked
  bool version = false;  ///< --version
  uint16_t port = kDefaultPort;
  std::string bind;  ///< --bind as given: an address or a host name; empty: all interfaces
  std::vector<AddressRange> allow;
  StartCooling cooling;
  /// "sim", or the driver library's name or path; by default the camera maker's driver by name.
  std::string driver = kDefaultDriverLibrary;
  bool driverGiven = false;  ///< --driver was given
  std::optional<std::string> directory;
  SimSettings sim;
  bool warmup = true;
  double warmupTimeout = 600;  ///< seconds
  int32_t frameTimeout = 60;   ///< seconds; 0: no limit
  int32_t idleTimeout = 0;     ///< seconds; 0: never
  int32_t maxImageValues = 0;  ///< the largest image a client may have stored, in values
  bool quiet = false;
  bool verbose = false;
};

/// The settings of a command line (without the program name); throws UsageError naming the
/// option at fault.
ServerSettings ParseServerOptions(const std::vector<std::string>& args);

}  // namespace ccdlink::tools
