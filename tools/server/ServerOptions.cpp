/*
 * Turns a command line and an optional configuration file into one ServerSettings, and makes the
 * help text and the printed configuration from the same table. ParseServerOptions parses the whole
 * command line first, then reads the file it names, then walks the table row by row: a row's
 * values from the command line replace the file's, and Apply hands the chosen ones to the row's
 * function. A file's names, duplicates and flags are checked while it is read, but the range of a
 * value only when it is applied, so a value the command line replaces is not range-checked. The
 * source of each value in force is remembered until the checks between options are done, so that
 * their messages can point at the right line.
 */
#include "ServerOptions.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string_view>
#include <tuple>

#include "ccdlink/Platform.h"

namespace ccdlink::tools {

// The folder of the configuration files, from the build's installation prefix.
#ifndef CCDLINK_SERVER_CONFIG_DIR
#define CCDLINK_SERVER_CONFIG_DIR "/etc/ccdlink"
#endif
// Adjacent string literals are joined at compile time, so CCDLINK_SERVER_CONFIG_DIR must be
// defined as a quoted literal; the help text below joins it in the same way.
#define CCDLINK_SERVER_CONFIG_FILE CCDLINK_SERVER_CONFIG_DIR "/server.conf"
const char* const kDefaultConfigFile = CCDLINK_SERVER_CONFIG_FILE;

// The driver library loaded without --driver, as --help names it.
#define CCDLINK_DEFAULT_DRIVER "atmcd32d.dll"
// The help text needs a literal it can join, which the constant kDefaultDriverLibrary cannot be.
// This stops the build when the two names drift apart.
static_assert(std::string_view(CCDLINK_DEFAULT_DRIVER) == kDefaultDriverLibrary);

// What --help says of where the driver is found by name, of the Linux package's service and of
// the signals; nothing of the last two on Windows, where Ctrl-C and a closing console stop the
// server.
#ifdef _WIN32
#define CCDLINK_DRIVER_SEARCH "beside this program or in the system folders"
// The texts that do not apply to a platform are defined as "" rather than left undefined, so that
// the literals around them in the table and in ServerUsage join on both.
#define CCDLINK_SERVICE_OPTIONS "\nLike config, install-service and remove-service are options of the command line only."
#define CCDLINK_SERVICE_READS ""
#define CCDLINK_LOG_REOPENED ""
#else
#define CCDLINK_DRIVER_SEARCH "where the system finds libraries"
#define CCDLINK_SERVICE_OPTIONS ""
#define CCDLINK_SERVICE_READS " The package's service reads " CCDLINK_SERVER_CONFIG_FILE "."
#define CCDLINK_LOG_REOPENED "; SIGHUP reopens it, for log rotation"
#endif

namespace {

using Values = std::vector<std::string>;

Values YesNo(bool on) { return {on ? "yes" : "no"}; }
// No element means not set, which FormatServerConfig writes as a comment. A value that is set but
// empty gives one empty element instead, written as "", so the two stay distinct when the file is
// read back.
Values Optional(const std::optional<std::string>& v) { return v ? Values{*v} : Values{}; }

// Without a precision, to_chars gives the shortest text that reads back as the same double,
// whatever the locale: 600 gives "600" and 0.5 gives "0.5". It writes no terminating zero, so the
// end comes from r.ptr; 32 characters hold any double in this form.
std::string Number(double v) {
  char buf[32];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

void NotEmpty(const std::string& value, const std::string& what) {
  if (value.empty()) throw UsageError(what + " is empty");
}

// The cast loses nothing as long as both bounds fit in 32 bits; the largest in the table is 86400
// * 365 = 31,536,000.
int32_t Integer(const std::string& value, int64_t min, int64_t max, const std::string& what) {
  return static_cast<int32_t>(ParseInteger(value, min, max, what));
}

// The table. The rows without show are of the command line only.
const std::vector<ServerOption> kOptions = {
    {"config", "FILE",
     "read the settings from this file first (name = value lines, as --print-config writes them); the "
     "options given here override it." CCDLINK_SERVICE_READS,
     [](ServerSettings& s, const std::string& v, const std::string& what) {
       NotEmpty(v, what);
       // Only a record of the name: ParseServerOptions has already opened and read the file by the
       // time this row is applied.
       s.config = v;
     },
     nullptr},
    {"port", "N", "TCP port to listen on (default 4100; 0 lets the system choose)",
     [](ServerSettings& s, const std::string& v, const std::string& what) {
       s.port = static_cast<uint16_t>(ParseInteger(v, 0, 65535, what));
     },
     [](const ServerSettings& s) { return Values{std::to_string(s.port)}; }},
    {"bind", "ADDR",
     "listen on this local address or host name only (default: all interfaces); a name is resolved to "
     "its first IPv4 address, else IPv6",
     [](ServerSettings& s, const std::string& v, const std::string& what) {
       NotEmpty(v, what);
       s.bind = v;
     },
     [](const ServerSettings& s) { return s.bind.empty() ? Values{} : Values{s.bind}; }},
    {"allow", "ADDR[/PREFIX]",
     "accept clients from this address or network only; repeatable. An IPv4 client also matches an IPv6 "
     "network by its IPv4-mapped form (::ffff:0:0/96 holds every IPv4 client). Other connections are "
     "closed at once; the first from each address is logged, then a count at most once a minute.",
     [](ServerSettings& s, const std::string& v, const std::string& what) {
       try {
         // Parsed before either list grows, so a bad range leaves both unchanged, and allow and
         // allowText keep matching entries at the same index.
         s.allow.push_back(ParseAddressRange(v));
       } catch (const UsageError& e) {
         // ParseAddressRange is given only the value, so the option's name is put in front here.
         throw UsageError(what + ": " + e.what());
       }
       s.allowText.push_back(v);
     },
     [](const ServerSettings& s) { return s.allowText; }, true},
    {"cool", "C|off",
     "on starting, cool the sensor to C degrees Celsius (default -40), or leave the cooler off",
     [](ServerSettings& s, const std::string& v, const std::string& what) {
       // Only the exact word "off" leaves the cooler off. Anything else, "Off" included, must be a
       // whole number in the range; with "off" the set point keeps its earlier value.
       s.cooling.on = v != "off";
       if (s.cooling.on) s.cooling.setPoint = Integer(v, -273, 100, what);
     },
     [](const ServerSettings& s) { return Values{s.cooling.on ? std::to_string(s.cooling.setPoint) : "off"}; }},
    {"driver", "PATH|sim",
     "the camera driver library to load (default " CCDLINK_DEFAULT_DRIVER
     ", found " CCDLINK_DRIVER_SEARCH "); sim: a simulated camera in this "
     "process, whose images are made up",
     [](ServerSettings& s, const std::string& v, const std::string& what) {
       NotEmpty(v, what);
       s.driver = v;
       // Tells a driver that was asked for from the default, which s.driver alone cannot do when
       // the name given equals the default.
       s.driverGiven = true;
     },
     [](const ServerSettings& s) { return Values{s.driver}; }},
    {"directory", "DIR", "directory of the driver's files, passed to its Initialize",
     [](ServerSettings& s, const std::string& v, const std::string&) { s.directory = v; },
     [](const ServerSettings& s) { return Optional(s.directory); }},
    {"detector", "WxH", "detector size of the simulated camera, with --driver sim (default: its own, 1024x256)",
     [](ServerSettings& s, const std::string& v, const std::string& what) {
       std::tie(s.sim.width, s.sim.height) = ParsePair(v, what);
     },
     [](const ServerSettings& s) {
       // A width of 0 stands for not given. The setting is then printed as a comment, so a printed
       // configuration for a real camera reads back without tripping the check that keeps detector
       // to the simulation.
       return s.sim.width > 0 ? Values{std::to_string(s.sim.width) + "x" + std::to_string(s.sim.height)} : Values{};
     }},
    {"fast-cooling", nullptr, "the simulated camera cools and warms within seconds (with --driver sim)",
     [](ServerSettings& s, const std::string&, const std::string&) { s.sim.fastCooling = true; },
     [](const ServerSettings& s) { return YesNo(s.sim.fastCooling); }},
    {"frame-timeout", "S",
     "a client that has begun a request must complete it within S seconds, else it is disconnected "
     "(default 60; 0: no limit)",
     [](ServerSettings& s, const std::string& v, const std::string& what) {
       s.frameTimeout = Integer(v, 0, 86400, what);
     },
     [](const ServerSettings& s) { return Values{std::to_string(s.frameTimeout)}; }},
    {"idle-timeout", "S",
     "disconnect a client that sends no request for S seconds (default 0: never, as host programs may "
     "keep a quiet connection for hours)",
     [](ServerSettings& s, const std::string& v, const std::string& what) {
       s.idleTimeout = Integer(v, 0, 86400 * 365, what);
     },
     [](const ServerSettings& s) { return Values{std::to_string(s.idleTimeout)}; }},
    // Values of 4 bytes; a size travels as a 32-bit count, so 8191 MiB is the most there is.
    {"max-image-mib", "N",
     "the largest image a client may ask the server to store, in MiB of values, a kinetic series "
     "counted whole (default 1024, at most 8191); larger requests are answered with 20010 at once",
     [](ServerSettings& s, const std::string& v, const std::string& what) {
       // MaxImageValues must fit in an int32_t: 8191 MiB is 8191 * 262,144 = 2,147,221,504 values,
       // while 8192 MiB would be 2,147,483,648, one more than the type holds.
       s.maxImageMiB = Integer(v, 1, 8191, what);
     },
     [](const ServerSettings& s) { return Values{std::to_string(s.maxImageMiB)}; }},
    {"warmup-timeout", "S", "longest wait for the sensor to warm up on stopping (default 600)",
     [](ServerSettings& s, const std::string& v, const std::string& what) {
       // Fractions of a second are accepted here, unlike in the other timeouts, hence Number
       // rather than to_string when it is shown.
       s.warmupTimeout = ParseReal(v, 0, 1e6, what);
     },
     [](const ServerSettings& s) { return Values{Number(s.warmupTimeout)}; }},
    {"no-warmup", nullptr, "shut down without waiting for the sensor to warm up",
     [](ServerSettings& s, const std::string&, const std::string&) { s.warmup = false; },
     [](const ServerSettings& s) { return YesNo(!s.warmup); }},
    {"log-file", "PATH",
     "append the log to this file instead of the standard output (errors go to the standard error "
     "too)" CCDLINK_LOG_REOPENED,
     [](ServerSettings& s, const std::string& v, const std::string& what) {
       NotEmpty(v, what);
       s.logFile = v;
     },
     [](const ServerSettings& s) { return Optional(s.logFile); }},
    {"quiet", nullptr, "print only the start, clients and errors, not each command",
     [](ServerSettings& s, const std::string&, const std::string&) { s.quiet = true; },
     [](const ServerSettings& s) { return YesNo(s.quiet); }, false, "verbose"},
    {"verbose", nullptr, "also print the outputs of each command",
     [](ServerSettings& s, const std::string&, const std::string&) { s.verbose = true; },
     [](const ServerSettings& s) { return YesNo(s.verbose); }, false, "quiet"},
#ifdef _WIN32
    {"install-service", nullptr,
     "install the Windows service ccdlink-server, which starts with Windows and serves with the other "
     "options given here (see Windows service below)",
     [](ServerSettings& s, const std::string&, const std::string&) { s.installService = true; }, nullptr},
    {"remove-service", nullptr, "remove the Windows service ccdlink-server; stop it first",
     [](ServerSettings& s, const std::string&, const std::string&) { s.removeService = true; }, nullptr},
#endif
    {"print-config", nullptr, "print the settings in force in the format of the file, and serve nothing",
     [](ServerSettings& s, const std::string&, const std::string&) { s.printConfig = true; }, nullptr},
    {"version", nullptr, "the program's version",
     [](ServerSettings& s, const std::string&, const std::string&) { s.version = true; }, nullptr},
    {"help", nullptr, "this text (also -h)",
     [](ServerSettings& s, const std::string&, const std::string&) { s.help = true; }, nullptr},
};

// Compares characters, case included, and returns null for an unknown name. The pointer stays
// valid because the table is not changed once built.
const ServerOption* Find(const std::string& name) {
  for (const auto& o : kOptions) {
    if (name == o.name) return &o;
  }
  return nullptr;
}

/// Where a value comes from, for the messages: "--cool", or "cool" on a line of a file.
struct Source {
  std::string where;  ///< "FILE:LINE: ", or empty for the command line
  std::string name;   ///< the option as that source writes it
  // Lines in a file count from 1, which leaves 0 free as the mark of the command line. Apply and
  // the checks in ParseServerOptions choose between UsageError and ConfigError by it.
  int line = 0;       ///< its line in the file; 0 on the command line
};

/// A value and its source.
struct Given {
  // For a flag, "" means on and anything else means off, whichever source it comes from.
  std::string value;
  Source source;
};

/// A configuration file, read whole before anything is applied: each line "name = value", a
/// comment (# or ;) or blank. Blanks around the name and the value are left out; a value in
/// double quotes keeps what is inside them as it is. The first bad line stops the reading.
class ConfigFile {
 public:
  explicit ConfigFile(const std::string& path) : path_(path) {
    // Binary mode passes the lines on unchanged; the carriage return of a file with CRLF line ends
    // is removed by Trim.
    std::ifstream in(path, std::ios::binary);
    if (!in) throw ConfigError("cannot read the configuration file " + path + ": " + std::strerror(errno));
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) Read(line, number);
    // The loop ends both at the end of the file and on a read error; only the latter sets bad().
    // Without this test a file read halfway would pass as a complete one.
    if (in.bad()) throw ConfigError("cannot read the configuration file " + path + ": " + std::strerror(errno));
  }
  /// Every value given for the option, in the order of the file.
  const std::vector<Given>& Of(const std::string& name) const {
    // One shared empty list lets the method return a reference for a name the file does not set,
    // without adding an entry to the map. A reference to a list that was found lives only as long
    // as this object.
    static const std::vector<Given> none;
    const auto it = values_.find(name);
    return it == values_.end() ? none : it->second;
  }

 private:
  // Both ends are found by index and the length is last - first + 1: in "  port " they are 2 and
  // 5, which gives the 4 characters "port". Text of blanks only has no first index and gives an
  // empty string.
  static std::string Trim(const std::string& s) {
    const auto first = s.find_first_not_of(" \t\r");
    if (first == std::string::npos) return {};
    return s.substr(first, s.find_last_not_of(" \t\r") - first + 1);
  }

  void Read(const std::string& raw, int number) {
    const std::string where = path_ + ":" + std::to_string(number) + ": ";
    const std::string line = Trim(raw);
    // A comment mark counts only at the start of the line. In "port = 4100 # main" the value is
    // "4100 # main", which the port row then has to parse.
    if (line.empty() || line[0] == '#' || line[0] == ';') return;
    // The first = separates name and value, so a value may itself contain the sign.
    const auto eq = line.find('=');
    if (eq == std::string::npos) throw ConfigError(where + "'" + line + "' is not of the form name = value");
    const std::string name = Trim(line.substr(0, eq));
    std::string value = Trim(line.substr(eq + 1));
    // Runs after Trim, so blanks inside the quotes survive. One outer pair is removed and there
    // are no escapes; the size test keeps a lone quote from counting as both ends. A value of ""
    // becomes empty.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    const ServerOption* option = Find(name);
    if (option == nullptr) throw ConfigError(where + "unknown setting '" + name + "'");
    // This also keeps a file from naming another through config, so reading never nests.
    if (option->show == nullptr) throw ConfigError(where + name + " is an option of the command line only");
    auto& given = values_[name];
    // A second line for a single-valued option is an error rather than a silent replacement, and
    // the message points back at the first one.
    if (!option->repeatable && !given.empty()) {
      throw ConfigError(where + name + " given twice (first at line " + std::to_string(given.front().source.line) + ")");
    }
    // Brings a flag into the form described at Given, so that Apply need not know the file's
    // spellings: "quiet = YES" is stored as "". A flag with nothing after the = is refused.
    if (option->value == nullptr) value = Boolean(value, where + name);
    given.push_back({value, {where, name, number}});
  }

  /// "" for yes, "no" for no.
  static std::string Boolean(const std::string& value, const std::string& what) {
    // Lower-cased in a copy, because the message below quotes the value as it was written.
    std::string v = value;
    // The parameter is unsigned char because tolower is undefined for negative values, which a
    // plain char may have for bytes above 127.
    std::transform(v.begin(), v.end(), v.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (v == "yes" || v == "true" || v == "on" || v == "1") return "";
    if (v == "no" || v == "false" || v == "off" || v == "0") return "no";
    throw ConfigError(what + ": '" + value + "' is not yes or no");
  }

  std::string path_;
  std::map<std::string, std::vector<Given>> values_;
};

void Apply(const ServerOption& o, ServerSettings& s, const Given& g) {
  // A flag's function can only switch its setting one way, so "no" is carried out by not calling
  // it and keeping the default.
  if (o.value == nullptr && !g.value.empty()) return;  // a flag set to no in the file
  try {
    o.apply(s, g.value, g.source.name);
  } catch (const UsageError& e) {
    // On the command line the message already names the option with its dashes and needs no place
    // in front.
    if (g.source.line == 0) throw;
    // ConfigError derives from UsageError, so a caller that treats the two differently must catch
    // ConfigError first.
    throw ConfigError(g.source.where + e.what());
  }
}

/// Wraps text into lines of at most `width` characters.
std::vector<std::string> Wrap(const std::string& text, std::size_t width) {
  // Fills each line greedily with words split at white space, so line breaks and repeated blanks
  // in the text do not survive. Text without words gives no lines at all.
  std::vector<std::string> lines;
  std::istringstream words(text);
  std::string word, line;
  while (words >> word) {
    // The 1 is the blank before the word. A word longer than the width gets a line of its own and
    // overruns it, since it is never split; the test for an empty line keeps a blank line from
    // being added before it.
    if (!line.empty() && line.size() + 1 + word.size() > width) {
      lines.push_back(line);
      line.clear();
    }
    line += (line.empty() ? "" : " ") + word;
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

}  // namespace

// The table is built when the program's static objects are initialised, so initialisers of static
// objects in other source files must not call this.
const std::vector<ServerOption>& ServerOptionTable() { return kOptions; }

std::string ServerUsage() {
  std::string usage = R"(usage: ccdlink-server [OPTIONS]

Serves a camera over TCP/IP to one ccdlink client at a time. On starting, it initialises the
camera and cools the sensor to -40 C with the cooler on (--cool chooses another set point or
leaves the cooler off). Ctrl-C or SIGTERM stops it gently: the cooler is turned off, a cold
sensor is left to warm up to -20 C, and the camera is shut down.

Options:
)";
  // Help text starts after 25 characters and may fill the remaining 95 - 25 = 70.
  constexpr std::size_t kColumn = 25, kWidth = 95;
  for (const auto& o : kOptions) {
    std::string head = std::string("  --") + o.name + (o.value != nullptr ? std::string(" ") + o.value : "");
    const auto lines = Wrap(o.help, kWidth - kColumn);
    // At least two blanks must separate the option from its help. "  --port N" has 10 characters
    // and gets 15 blanks; "  --allow ADDR[/PREFIX]", the longest in the table, has 23 and just
    // fits. A longer one would have its help begin on the next line.
    head += head.size() + 2 <= kColumn ? std::string(kColumn - head.size(), ' ') : "\n" + std::string(kColumn, ' ');
    // Relies on every row having a help text that is not empty, as Wrap would otherwise return no
    // first line.
    usage += head + lines.front() + "\n";
    for (std::size_t i = 1; i < lines.size(); ++i) usage += std::string(kColumn, ' ') + lines[i] + "\n";
  }
  usage += R"(
Each command is printed as "ccdlink call" writes it, with its return code
(SetExposureTime 0.5 -> 20002 ok); repeats are counted, and an image download is one line with
its size and time. A client that comes while another is served is turned away and logged.

Listening on all interfaces without --allow lets anyone who can reach the port control the
camera: use --bind or --allow on a shared network, and --idle-timeout so that a forgotten
client does not keep the one client slot.

Configuration file:
Each option except config, print-config, version and help may be set in the file named by
--config, one "name = value" a line: "port = 4100", "allow = 192.168.1.0/24" (one line for
each network), a flag as "quiet = yes" or "no". Lines that begin with # are comments; a value
may be put in double quotes. An option given on the command line replaces the file's (all of
the file's allow lines for --allow). An unknown name or a bad value stops the program with
the file's name and line.)" CCDLINK_SERVICE_OPTIONS R"(
)";
#ifndef _WIN32
  // The raw string is closed around each macro because the preprocessor does not expand names
  // inside a literal.
  usage += R"(The package's service ccdlink-server.service reads )" CCDLINK_SERVER_CONFIG_FILE R"(,
and ccdlink-server@NAME.service, for one camera of several, reads
)" CCDLINK_SERVER_CONFIG_DIR R"(/NAME.conf.

Signals:
SIGTERM or SIGINT stops serving gently (a second one skips the warm-up); SIGHUP reopens the
--log-file and is otherwise ignored.
)";
#else
  usage += R"(Windows service:
--install-service, from a Command Prompt opened with "Run as administrator", installs the
service ccdlink-server, which starts with Windows and serves with the options given with it
(a --driver path, --directory, --config and --log-file made absolute). Its lines are appended
to ccdlink-server.log beside this program unless --log-file names another file. Start it with
"sc start ccdlink-server"; "sc stop ccdlink-server" stops it gently, as Ctrl-C does (the
sensor warms up first), and --remove-service removes it once stopped.
)";
#endif
  usage += R"(
Exit status:
0 after a gentle stop or --help, --version, --print-config; 1 when serving failed (no driver
library, or one that cannot be loaded, a port in use); 2 for a bad command line or
configuration file.

Examples:
  ccdlink-server                                   the camera through )" CCDLINK_DEFAULT_DRIVER R"(, port 4100
  ccdlink-server --driver sim                      a simulated camera on port 4100
  ccdlink-server --driver sim --bind localhost --port 0
                                                   a simulated camera, loopback only, a free port
  ccdlink-server --driver sim --cool off           serve without cooling the sensor
  ccdlink-server --driver /opt/camera/libdriver.so --directory /opt/camera --allow 192.168.1.0/24
                                                   a camera's driver, clients of one network
)";
#ifndef _WIN32
  usage += R"(  ccdlink-server --config )" CCDLINK_SERVER_CONFIG_FILE R"( --print-config
                                                   the settings of the package's service
)";
#else
  usage += R"(  ccdlink-server --install-service --directory "C:\Program Files\Camera" --allow 192.168.1.0/24
                                                   the camera as a service, for clients of one network
)";
#endif
  return usage;
}

// Errors are reported by throwing at the first one found, in this order: the form of the command
// line, the file's lines, the single values in table order, then the combinations of options.
ServerSettings ParseServerOptions(const std::vector<std::string>& args) {
  OptionSet o;
  for (const auto& row : kOptions) {
    if (row.value != nullptr) {
      // Whether an option takes an argument and may be repeated comes from its row, so the command
      // line and the file follow the same rules.
      o.Value(row.name, row.repeatable);
    } else {
      o.Flag(row.name);
    }
  }
  o.Alias('h', "help");
  o.Parse(args);
  ServerSettings s;
  // Returns before the file is opened, so help and version work even when --config names a broken
  // or missing one. The other settings keep their defaults.
  if (o.Has("help") || o.Has("version")) {
    s.help = o.Has("help");
    s.version = o.Has("version");
    return s;
  }
  if (!o.Operands().empty()) throw UsageError("unexpected argument '" + o.Operands()[0] + "'");

  std::optional<ConfigFile> file;
  if (const auto path = o.Get("config")) {
    // Tested here as well as in the row's own function, because the file is opened before that
    // function runs.
    if (path->empty()) throw UsageError("--config is empty");
    file.emplace(*path);
  }
  // The sources of the values in force, for the checks between options.
  std::map<std::string, Source> sources;
  for (const auto& row : kOptions) {
    std::vector<Given> given;
    if (o.Has(row.name)) {
      // Values given here replace the file's whole list instead of adding to it: with two allow
      // lines in the file and one --allow, one range is in force. The source's line stays 0.
      for (const auto& v : o.All(row.name)) given.push_back({v, {"", std::string("--") + row.name}});
    } else if (file) {
      // With --verbose given, a "quiet = yes" in the file is dropped here, so the two never meet
      // in the check below. The name is wrapped in std::string to compare characters rather than
      // pointers.
      const bool setAside = std::any_of(kOptions.begin(), kOptions.end(), [&](const ServerOption& other) {
        return other.overrides != nullptr && other.overrides == std::string(row.name) && o.Has(other.name);
      });
      if (!setAside) given = file->Of(row.name);
    }
    for (const auto& g : given) Apply(row, s, g);
    // A flag set to no leaves no source, so sources lists only what is in force. That lets a file
    // with "fast-cooling = no" serve a real camera. For a repeatable option the last source is
    // kept.
    if (!given.empty() && (row.value != nullptr || given.back().value.empty())) sources[row.name] = given.back().source;
  }

  // Options that exclude each other come from one source: the command line sets the file's aside.
  const auto fail = [&](const Source& at, const std::string& text) -> void {
    // Throws on both paths, so nothing after a call to fail runs.
    if (at.line == 0) throw UsageError(text);
    throw ConfigError(at.where + text);
  };
  // The simulated camera's options without it: a driver forgotten, or a camera's driver that
  // would be served in place of the simulation meant.
  for (const char* simOnly : {"detector", "fast-cooling"}) {
    // Must come after the loop, when s.driver is final: the driver may come from the other source
    // than the simulation's option.
    if (sources.count(simOnly) && s.driver != "sim") {
      const Source& at = sources[simOnly];
      fail(at, at.name + " is for the simulated camera (" + (at.line == 0 ? "--driver sim" : "driver = sim") + ")");
    }
  }
  if (const auto at = sources.find("driver"); at != sources.end() && at->second.line != 0) {
    // Cuts the ": " from the end of where, so "server.conf:7: " becomes "server.conf:7". With a
    // driver from the command line or by default, driverLine stays empty.
    s.driverLine = at->second.where.substr(0, at->second.where.size() - 2);
  }
  // The service options and print-config cannot come from a file, so these checks need no source
  // and throw UsageError directly.
  if (s.installService && s.removeService) throw UsageError("--install-service and --remove-service exclude each other");
  // Counts raw arguments: the flag takes no value, so alone it makes exactly one.
  if (s.removeService && args.size() > 1) throw UsageError("--remove-service takes no other options");
  if (s.installService && s.printConfig) throw UsageError("--print-config does not go with --install-service");
  if (s.quiet && s.verbose) {
    // Both flags are on, so both were recorded in the loop and the lookups find existing entries.
    // They also share one source, since either flag on the command line sets the other's line in
    // the file aside.
    const Source& quiet = sources["quiet"];
    const Source& verbose = sources["verbose"];
    const Source& later = quiet.line > verbose.line ? quiet : verbose;
    fail(later, quiet.name + " and " + verbose.name + " exclude each other" +
                    (later.line == 0 ? std::string()
                                     : " (lines " + std::to_string(std::min(quiet.line, verbose.line)) + " and " +
                                           std::to_string(later.line) + ")"));
  }
  return s;
}

std::string FormatServerConfig(const ServerSettings& s) {
  std::string text;
  for (const auto& row : kOptions) {
    // ConfigFile refuses these options, so printing them would make the output unusable as a file.
    if (row.show == nullptr) continue;
    const Values values = row.show(s);
    // An unset option still appears, commented out, which shows its name without setting it on
    // reading back.
    if (values.empty()) text += std::string("# ") + row.name + " =\n";
    for (const auto& v : values) {
      // A value with blanks at its ends reads back only in quotes.
      const bool quote = !v.empty() && (std::isspace(static_cast<unsigned char>(v.front())) ||
                                        std::isspace(static_cast<unsigned char>(v.back())) || v.front() == '"');
      // A value that begins with a quote is quoted again because Read removes one outer pair: "a"
      // with its quotes is written ""a"" and comes back unchanged. A repeatable option gets one
      // line for each value.
      text += std::string(row.name) + " = " + (quote || v.empty() ? "\"" + v + "\"" : v) + "\n";
    }
  }
  return text;
}

}  // namespace ccdlink::tools
