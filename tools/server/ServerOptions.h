#pragma once
// The settings of the server program "ccdlink-server": one table of options from which the
// command line, the configuration file, --print-config and --help are all made. A new option
// is one row of the table (ServerOptions.cpp).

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

/// The configuration file that the package's service reads.
extern const char* const kDefaultConfigFile;

/// What the command line and the configuration file ask for.
struct ServerSettings {
  bool help = false;         ///< --help: print the usage, nothing else is checked
  bool version = false;      ///< --version
  bool printConfig = false;  ///< --print-config: print the settings in force, serve nothing
  bool installService = false;  ///< --install-service (Windows): install the service, serve nothing
  bool removeService = false;   ///< --remove-service (Windows)
  std::optional<std::string> config;  ///< --config: the file read before the command line
  uint16_t port = kDefaultPort;
  std::string bind;  ///< --bind as given: an address or a host name; empty: all interfaces
  std::vector<AddressRange> allow;
  std::vector<std::string> allowText;  ///< --allow as given, for --print-config
  StartCooling cooling;
  /// "sim", or the driver library's name or path; by default the camera maker's driver by name.
  std::string driver = kDefaultDriverLibrary;
  bool driverGiven = false;  ///< --driver was given, on the command line or in the file
  /// "FILE:LINE" of the configuration file's driver line when the driver comes from there.
  std::string driverLine;
  std::optional<std::string> directory;
  SimSettings sim;
  bool warmup = true;
  double warmupTimeout = 600;  ///< seconds
  int32_t frameTimeout = 60;   ///< seconds; 0: no limit
  int32_t idleTimeout = 0;     ///< seconds; 0: never
  int32_t maxImageMiB = 1024;  ///< the largest image a client may have stored, in MiB of values
  std::optional<std::string> logFile;  ///< --log-file: the log goes there, reopened on SIGHUP
  bool quiet = false;
  bool verbose = false;

  /// maxImageMiB in values of 4 bytes.
  int32_t MaxImageValues() const { return static_cast<int32_t>(int64_t{maxImageMiB} * 1024 * 1024 / 4); }
};

/// A bad configuration file: the message names the file (and the line) and needs no hint of
/// the command line's help.
class ConfigError : public UsageError {
 public:
  using UsageError::UsageError;
};

/// One option: "--name" on the command line, "name = value" in the configuration file.
struct ServerOption {
  const char* name;
  /// The placeholder of its value in --help ("N"); null for a flag, which takes no value on
  /// the command line and yes or no in the file.
  const char* value;
  /// Its line in --help, wrapped there to the width of the text.
  const char* help;
  /// Sets the settings from a value (a flag: from ""), or throws UsageError; `what` names the
  /// option as its source writes it ("--cool" or "cool") for the message.
  void (*apply)(ServerSettings& s, const std::string& value, const std::string& what);
  /// The values in force as the file writes them (a flag: "yes" or "no"); none when not set.
  /// Null for an option of the command line only.
  std::vector<std::string> (*show)(const ServerSettings& s);
  bool repeatable = false;
  /// Given on the command line, it sets aside this option of the file: the two are one choice
  /// (--verbose and a file's quiet = yes).
  const char* overrides = nullptr;
};

/// Every option, in the order of --help.
const std::vector<ServerOption>& ServerOptionTable();

/// The text of "ccdlink-server --help".
std::string ServerUsage();

/// The settings of a command line (without the program name) over those of the file that its
/// --config names; throws UsageError with one line for the user, or ConfigError naming the file
/// and its line ("/etc/ccdlink/server.conf:12: cool: 'x' is not a whole number").
ServerSettings ParseServerOptions(const std::vector<std::string>& args);

/// The settings in the format of the configuration file, one line each (--print-config); a
/// setting not set is a comment.
std::string FormatServerConfig(const ServerSettings& s);

}  // namespace ccdlink::tools
