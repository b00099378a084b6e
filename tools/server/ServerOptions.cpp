#include "ServerOptions.h"

#include <tuple>

namespace ccdlink::tools {

const char* kServerUsage = R"(usage: ccdlink-server [OPTIONS]

Serves a camera over TCP/IP to one ccdlink client at a time. On starting, it initialises the
camera and cools the sensor to -40 C with the cooler on (--cool chooses another set point or
leaves the cooler off). Ctrl-C or SIGTERM stops it gently: the cooler is turned off, a cold
sensor is left to warm up to -20 C, and the camera is shut down.

Options:
  --port N               TCP port to listen on (default 4100; 0 lets the system choose)
  --bind ADDR            listen on this local address or host name only (default: all
                         interfaces); a name is resolved to its first IPv4 address, else IPv6
  --allow ADDR[/PREFIX]  accept clients from this address or network only; repeatable. An IPv4
                         client also matches an IPv6 network by its IPv4-mapped form
                         (::ffff:0:0/96 holds every IPv4 client). Other connections are closed
                         at once; the first from each address is logged, then a count at most
                         once a minute.
  --cool C|off           on starting, cool the sensor to C degrees Celsius (default -40), or
                         leave the cooler off
  --driver PATH|sim      the camera driver library to load (default atmcd32d.dll, found
                         beside this program or where the system finds libraries); sim: a
                         simulated camera in this process, whose images are made up
  --directory DIR        directory of the driver's files, passed to its Initialize
  --detector WxH         detector size of the simulated camera (with --driver sim)
  --fast-cooling         the simulated camera cools and warms within seconds
  --frame-timeout S      a client that has begun a request must complete it within S seconds,
                         else it is disconnected (default 60; 0: no limit)
  --idle-timeout S       disconnect a client that sends no request for S seconds (default 0:
                         never, as host programs may keep a quiet connection for hours)
  --max-image-mib N      the largest image a client may ask the server to store, in MiB of
                         values, a kinetic series counted whole (default 1024); larger requests
                         are answered with 20010 at once
  --warmup-timeout S     longest wait for the sensor to warm up on stopping (default 600)
  --no-warmup            shut down without waiting for the sensor to warm up
  --quiet                print only the start, clients and errors, not each command
  --verbose              also print the outputs of each command
  --version              the program's version
  --help                 this text

Each command is printed as "ccdlink call" writes it, with its return code
(SetExposureTime 0.5 -> 20002 ok); repeats are counted, and an image download is one line with
its size and time. A client that comes while another is served is turned away and logged.

Listening on all interfaces without --allow lets anyone who can reach the port control the
camera: use --bind or --allow on a shared network, and --idle-timeout so that a forgotten
client does not keep the one client slot.

Examples:
  ccdlink-server                                   the camera, through atmcd32d.dll, on port 4100
  ccdlink-server --driver sim --bind localhost --port 0
                                                   a simulated camera, loopback only, a free port
  ccdlink-server --cool off                        serve without cooling the sensor
  ccdlink-server --driver /opt/camera/libdriver.so --directory /opt/camera --allow 192.168.1.0/24
)";

ServerSettings ParseServerOptions(const std::vector<std::string>& args) {
  OptionSet o;
  o.Value("port").Value("bind").Value("allow", true).Value("cool").Value("driver").Value("directory").Value("detector");
  o.Value("frame-timeout").Value("idle-timeout").Value("max-image-mib");
  o.Value("warmup-timeout")
      .Flag("fast-cooling")
      .Flag("no-warmup")
      .Flag("quiet")
      .Flag("verbose")
      .Flag("version")
      .Flag("help");
  o.Parse(args);
  ServerSettings s;
  s.help = o.Has("help");
  s.version = o.Has("version");
  if (s.help || s.version) return s;
  if (!o.Operands().empty()) throw UsageError("unexpected argument '" + o.Operands()[0] + "'");
  s.port = ParsePort(o.Get("port", std::to_string(kDefaultPort)));
  for (const auto& a : o.All("allow")) s.allow.push_back(ParseAddressRange(a));
  if (const auto b = o.Get("bind"); b && b->empty()) throw UsageError("--bind is empty");
  s.bind = o.Get("bind", "");
  if (const auto c = o.Get("cool")) {
    s.cooling.on = *c != "off";
    if (s.cooling.on) s.cooling.setPoint = static_cast<int32_t>(ParseInteger(*c, -273, 100, "--cool"));
  }
  s.driverGiven = o.Get("driver").has_value();
  s.driver = o.Get("driver", kDefaultDriverLibrary);
  if (s.driver.empty()) throw UsageError("--driver is empty");
  if (const auto d = o.Get("detector")) {
    if (s.driver != "sim") throw UsageError("--detector is for the simulated camera (--driver sim)");
    std::tie(s.sim.width, s.sim.height) = ParsePair(*d, "--detector");
  }
  s.sim.fastCooling = o.Has("fast-cooling");
  if (s.sim.fastCooling && s.driver != "sim") {
    throw UsageError("--fast-cooling is for the simulated camera (--driver sim)");
  }
  s.directory = o.Get("directory");
  s.warmup = !o.Has("no-warmup");
  s.warmupTimeout = ParseReal(o.Get("warmup-timeout", "600"), 0, 1e6, "--warmup-timeout");
  s.frameTimeout = static_cast<int32_t>(ParseInteger(o.Get("frame-timeout", "60"), 0, 86400, "--frame-timeout"));
  s.idleTimeout = static_cast<int32_t>(ParseInteger(o.Get("idle-timeout", "0"), 0, 86400 * 365, "--idle-timeout"));
  // Values of 4 bytes; a size travels as a 32-bit count, so 8191 MiB is the most there is.
  s.maxImageValues = static_cast<int32_t>(
      ParseInteger(o.Get("max-image-mib", "1024"), 1, 8191, "--max-image-mib") * 1024 * 1024 / 4);
  s.quiet = o.Has("quiet");
  s.verbose = o.Has("verbose");
  if (s.quiet && s.verbose) throw UsageError("--quiet and --verbose exclude each other");
  return s;
}

}  // namespace ccdlink::tools
