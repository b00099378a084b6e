/*
 * Runs the ccdlink command line and turns its outcome into an exit status. RunClient parses the
 * global options into an Endpoint and passes the remaining words to RunCommand, which selects the
 * command, parses its own options and opens a ClientSession where the command needs the camera.
 * Arguments are checked before a session is opened, so a typing error costs no connection. Errors
 * travel as exceptions up to RunClient, which prints them on stderr and picks the status.
 */
#include "Client.h"

#include <cstdio>
#include <filesystem>
#include <iostream>

#include "Demo.h"
#include "Methods.h"
#include "Options.h"
#include "Session.h"
#include "System.h"

namespace ccdlink::tools {
namespace {

// The defaults named here are only text. The ones that apply are set in RunClient, by Endpoint and
// by kDefaultPort, so a change has to be made in both places.
const char* kUsage = R"(usage: ccdlink [GLOBAL OPTIONS] COMMAND [ARGS]

Drives a camera served by ccdlink-server over TCP/IP.

Global options:
  --host HOST              server address or name (default 127.0.0.1)
  --port N                 server port (default 4100)
  --connect-timeout S      seconds to wait for the connection (default 5)
  --response-timeout S     seconds to wait for each reply (default 5)
  --help                   this text; "ccdlink COMMAND --help" explains a command

Commands:
  info                     detector, versions, speeds, temperatures and status
  cool TARGET [--wait]     set the target temperature (C) and turn the cooler on
  warm                     turn the cooler off
  acquire [OPTIONS]        take an exposure and write it to FITS, PNG or CSV files
  call METHOD [ARG...]     call any camera method by name and print its outputs
  demo                     serve a simulated camera in this process and try it all

Examples:
  ccdlink --host 192.168.1.20 info
  ccdlink cool -60 --wait
  ccdlink acquire --exposure 0.5 --read-mode fvb --out spectrum.fits --out spectrum.png
  ccdlink call GetTemperature
  ccdlink demo
)";

const char* kInfoUsage = R"(usage: ccdlink [GLOBAL OPTIONS] info [--json]

Prints the detector size, hardware and software versions, horizontal and vertical speeds,
temperature range, status and temperature of the camera.

  --json    print the same as one JSON object, for scripts

Example:
  ccdlink --host lab-pc info --json
)";

const char* kCoolUsage = R"(usage: ccdlink [GLOBAL OPTIONS] cool TARGET [--wait [--timeout S]]

Sets the target temperature TARGET (degrees C) and turns the cooler on.

  --wait        show the temperature and its state on one line until it is stable
                (Ctrl-C stops waiting; the cooler stays on)
  --timeout S   with --wait: give up after S seconds (exit status 1)

Examples:
  ccdlink cool -60
  ccdlink cool -40 --wait
)";

const char* kWarmUsage = R"(usage: ccdlink [GLOBAL OPTIONS] warm

Turns the cooler off; the sensor warms up by itself.

Example:
  ccdlink --host lab-pc warm
)";

// The defaults repeat those in ParseAcquireSettings, and the limit of 20 rows per track comes from
// DefaultTrackHeight in Acquisition.cpp; keep them in step.
const char* kAcquireUsage = R"(usage: ccdlink [GLOBAL OPTIONS] acquire [OPTIONS]

Sets up the camera, takes one acquisition, waits until the camera is idle, downloads the data
and writes every --out file. Each file appears whole or not at all.

  --exposure S           exposure time in seconds (default 0.1)
  --read-mode MODE       fvb | single-track | multi-track | image (default image)
  --bin HxV              horizontal x vertical binning of an image (default 1x1)
  --accumulations N      add N exposures (default 1)
  --tracks N             multi-track: number of tracks (default 2)
  --track-height N       single/multi-track: rows per track (default: up to 20)
  --track-center ROW     single-track: centre row, from 1 (default: the middle)
  --track-offset N       multi-track: offset of the tracks (default 0)
  --out FILE             write the data; repeatable. By extension:
                           .fits  FITS with EXPOSURE, CCD-TEMP, DATE-OBS, DETXSIZE, DETYSIZE,
                                  READMODE, HBIN, VBIN, ACCUMUL
                           .png   an image in greyscale (stretched from the 0.5 to the 99.5
                                  percentile), a spectrum as a line plot
                           .csv   a spectrum as pixel,value columns; an image as rows
Without --out, prints the size and the range of the values.

Examples:
  ccdlink acquire --exposure 1 --out frame.fits --out frame.png
  ccdlink acquire --read-mode fvb --accumulations 10 --out spectrum.csv
)";

// Built when asked for, because the list of methods comes from MethodTable: a method added to the
// table shows up here by itself.
std::string CallUsage() {
  std::string s = R"(usage: ccdlink [GLOBAL OPTIONS] call METHOD [ARG...]

Calls a camera method by name with numbers as arguments and prints each output parameter as
name=value, one a line. Arrays are printed as values separated by spaces.

Examples:
  ccdlink call SetTemperature -40
  ccdlink call GetTemperature            prints lngTemperature=... and lngTempStatus=...
  ccdlink call GetAcquiredData 1024      prints lngArray=... (1024 values)
  ccdlink call I2CBurstWrite 0x50 3 1 2 3
  ccdlink call SetRandomTrack 2 10 20 40 50

Methods and their arguments:
)";
  for (const auto& m : MethodTable()) {
    const auto args = ArgumentUsage(m);
    s += "  " + std::string(m.name) + (args.empty() ? "" : " " + args) + "\n";
  }
  return s;
}

// Looks at the raw words before any option is parsed, so help is printed even beside a mistaken
// option. Words after "--" are operands and do not count.
bool WantsHelp(const std::vector<std::string>& args) {
  for (const auto& a : args) {
    if (a == "--help" || a == "-h") return true;
    if (a == "--") break;
  }
  return false;
}

// Defaults are given as text and pass through the same parsing and range checks as the user's
// values. Whether values fit the detector is not known yet; Acquire finds that out once connected.
AcquireSettings ParseAcquireSettings(const OptionSet& o) {
  AcquireSettings s;
  s.exposure = ParseReal(o.Get("exposure", "0.1"), 0, 1e6, "--exposure");
  s.mode = ParseReadMode(o.Get("read-mode", "image"));
  if (const auto bin = o.Get("bin")) {
    std::tie(s.hbin, s.vbin) = ParsePair(*bin, "--bin");
    // A bin of 1x1 changes nothing and is accepted with every read mode.
    if (s.mode != ReadMode::Image && (s.hbin != 1 || s.vbin != 1))
      throw UsageError("--bin applies to --read-mode image only: tracks are read at the full width");
  }
  s.accumulations = static_cast<int32_t>(ParseInteger(o.Get("accumulations", "1"), 1, 1000000, "--accumulations"));
  s.tracks = static_cast<int32_t>(ParseInteger(o.Get("tracks", "2"), 1, 100000, "--tracks"));
  // 0 is let through on purpose: for the height and the centre it means that Acquire chooses a
  // value from the detector's size.
  s.trackHeight = static_cast<int32_t>(ParseInteger(o.Get("track-height", "0"), 0, INT32_MAX, "--track-height"));
  s.trackCenter = static_cast<int32_t>(ParseInteger(o.Get("track-center", "0"), 0, INT32_MAX, "--track-center"));
  s.trackOffset = static_cast<int32_t>(ParseInteger(o.Get("track-offset", "0"), INT32_MIN, INT32_MAX, "--track-offset"));
  return s;
}

// Checks every output path before the exposure, so that a typo costs no acquisition.
void CheckOutputs(const std::vector<std::string>& outs) {
  for (const auto& path : outs) {
    // WriteOutputs dereferences the result of FormatOf without a test, so every path has to pass
    // this check first.
    if (!FormatOf(path)) throw UsageError("--out " + path + ": the name must end in .fits, .png or .csv");
    // A bare file name has no parent path; it is checked against the current folder.
    const auto parent = std::filesystem::path(path).parent_path();
    const std::string dir = parent.empty() ? "." : parent.string();
    if (!CanWriteIn(dir)) throw UsageError("--out " + path + ": cannot write in " + dir);
  }
}

// Writes each file; a failing one does not stop the others. Returns false if any failed.
bool WriteOutputs(const Frame& frame, const std::vector<std::string>& outs, const std::string& prefix) {
  bool ok = true;
  for (const auto& path : outs) {
    try {
      // The frame is encoded in memory before the file is touched, so an encoding error leaves an
      // existing file as it was.
      WriteFileAtomically(path, Encode(frame, *FormatOf(path)));
      std::cout << prefix << "wrote " << path << "\n";
    } catch (const std::exception& e) {
      std::cerr << "ccdlink: " << e.what() << "\n";
      ok = false;
    }
  }
  return ok;
}

// Needs at least one word in rest, which RunClient ensures. Returns the exit status; wrong usage
// and camera errors leave as exceptions.
int RunCommand(const Endpoint& endpoint, const std::vector<std::string>& rest) {
  const std::string command = rest.front();
  const std::vector<std::string> args(rest.begin() + 1, rest.end());

  // Handled ahead of the general help and option parsing, which would otherwise look at the
  // method's arguments: in "call SetTemperature -40" the -40 goes to ParseArguments untouched.
  // Help is recognised only directly after "call".
  if (command == "call") {
    // Method arguments may be negative numbers: everything after METHOD belongs to it.
    if (args.empty() || args[0] == "--help" || args[0] == "-h") {
      std::cout << CallUsage();
      // Asking for help succeeds; leaving out METHOD prints the same text but counts as wrong
      // usage.
      return args.empty() ? 2 : 0;
    }
    const MethodSpec* m = FindMethod(args[0]);
    if (!m) throw UsageError("no camera method named '" + args[0] + "' (ccdlink call --help lists them)");
    // One set of slots serves both directions: ParseArguments fills in the inputs, invoke works on
    // them with the link, and FormatOutputs prints the results from them.
    CallSlots slots;
    ParseArguments(*m, {args.begin() + 1, args.end()}, slots);
    ClientSession session(endpoint);
    m->invoke(session.Link(), slots);
    std::cout << FormatOutputs(*m, slots);
    return 0;
  }

  // Doubles as the list of known commands, since one without a usage text is refused. A new
  // command needs an entry here and a branch of its own below that returns; without the branch it
  // would run as the demo.
  const char* usage = command == "info"      ? kInfoUsage
                      : command == "cool"    ? kCoolUsage
                      : command == "warm"    ? kWarmUsage
                      : command == "acquire" ? kAcquireUsage
                      : command == "demo"    ? kDemoUsage
                                             : nullptr;
  if (!usage) throw UsageError("unknown command '" + command + "' (ccdlink --help lists them)");
  if (WantsHelp(args)) {
    std::cout << usage;
    return 0;
  }

  OptionSet o;
  if (command == "info") {
    // Each command declares its own options before Parse, as the same OptionSet serves whichever
    // branch runs.
    o.Flag("json").Parse(args);
    if (!o.Operands().empty()) throw UsageError("info takes no arguments");
    ClientSession session(endpoint);
    std::cout << InfoText(session.Link(), o.Has("json"));
    return 0;
  }
  if (command == "cool") {
    o.Flag("wait").Value("timeout").Parse(args);
    if (o.Operands().size() != 1) throw UsageError("cool takes one TARGET temperature, e.g. ccdlink cool -40");
    const auto target = static_cast<int32_t>(ParseInteger(o.Operands()[0], -300, 100, "TARGET"));
    const double timeout = ParseReal(o.Get("timeout", "0"), 0, 1e7, "--timeout");
    CatchInterrupt();
    ClientSession session(endpoint);
    // The last argument tells Cool whether standard output is a terminal. A false result becomes
    // exit status 1, so that scripts can tell a timeout from a stable temperature.
    const bool stable = Cool(session.Link(), target, o.Has("wait"), timeout, IsTerminal(stdout));
    if (!stable) {
      std::cerr << "ccdlink: the temperature did not stabilise within " << timeout << " s\n";
      return 1;
    }
    // Printed only without --wait, where nothing has been shown about the temperature.
    if (!o.Has("wait")) std::cout << "cooler on, target " << target << " C\n";
    return 0;
  }
  if (command == "warm") {
    o.Parse(args);
    if (!o.Operands().empty()) throw UsageError("warm takes no arguments");
    ClientSession session(endpoint);
    session.Link().CoolerOFF();
    std::cout << "cooler off\n";
    return 0;
  }
  if (command == "acquire") {
    // The true marks --out as repeatable; All returns its values below.
    o.Value("exposure").Value("read-mode").Value("bin").Value("accumulations").Value("out", true);
    o.Value("tracks").Value("track-height").Value("track-center").Value("track-offset");
    o.Parse(args);
    if (!o.Operands().empty()) throw UsageError("acquire takes no arguments, only options (see ccdlink acquire --help)");
    const auto settings = ParseAcquireSettings(o);
    const auto& outs = o.All("out");
    // Comes before the session and the exposure, as a bad path found later would waste both.
    CheckOutputs(outs);
    CatchInterrupt();
    ClientSession session(endpoint);
    // Tests stderr and not stdout because the progress bar is drawn there; redirecting the results
    // does not hide the bar.
    const Frame frame = Acquire(session.Link(), settings, IsTerminal(stderr));
    if (outs.empty()) {
      // Acquire throws when the shape has no pixels, so there is a first value for both iterators
      // to point at.
      const auto [mn, mx] = std::minmax_element(frame.values.begin(), frame.values.end());
      std::cout << frame.width << " x " << frame.height << " values from " << *mn << " to " << *mx << "\n";
      return 0;
    }
    // The status is 1 as soon as one file failed, even if the others were written.
    return WriteOutputs(frame, outs, "") ? 0 : 1;
  }
  // demo
  o.Value("dir").Value("detector");
  // Only demo gets here: the other commands have returned and unknown names were refused above.
  // The endpoint is not used, so --host and --port have no effect on the demo.
  o.Parse(args);
  if (!o.Operands().empty()) throw UsageError("demo takes no arguments");
  DemoOptions d;
  d.directory = o.Get("dir", ".");
  // Without --detector the sizes set by DemoOptions stay.
  if (const auto det = o.Get("detector")) std::tie(d.width, d.height) = ParsePair(*det, "--detector");
  CatchInterrupt();
  return RunDemo(d);
}

}  // namespace

// Returns 0 on success, 1 when the camera, the connection or a file fails, 2 for wrong usage and
// 130 after an interruption.
int RunClient(const std::vector<std::string>& argv) {
  try {
    OptionSet global;
    // Parsing stops at the command's name, so global options have to come before it. In "--port
    // 4200 cool -40 --wait" the words from cool on are left in Rest for RunCommand, and a --help
    // after the command explains that command.
    global.Value("host").Value("port").Value("connect-timeout").Value("response-timeout").Flag("help").StopAtOperand();
    global.Parse(argv);
    // Without a command the same text is printed, but with status 2, so a script that passes
    // nothing does not look successful.
    if (global.Has("help") || global.Rest().empty()) {
      std::cout << kUsage;
      return global.Has("help") ? 0 : 2;
    }
    Endpoint endpoint;
    endpoint.host = global.Get("host", endpoint.host);
    // Refused here because an empty value given by the user replaces the default host.
    if (endpoint.host.empty()) throw UsageError("--host is empty");
    endpoint.port = ParsePort(global.Get("port", std::to_string(kDefaultPort)));
    // Whole seconds from 1 to 3600; the range also makes the narrowing to int32_t lossless.
    endpoint.connectTimeout = static_cast<int32_t>(ParseInteger(global.Get("connect-timeout", "5"), 1, 3600, "--connect-timeout"));
    endpoint.responseTimeout = static_cast<int32_t>(ParseInteger(global.Get("response-timeout", "5"), 1, 3600, "--response-timeout"));
    return RunCommand(endpoint, global.Rest());
  } catch (const UsageError& e) {
    std::cerr << "ccdlink: " << e.what() << "\n";
    return 2;
  } catch (const ConnectError& e) {
    std::cerr << "ccdlink: " << e.what() << "\n";
    return 1;
  } catch (const LinkError& e) {
    // Link errors go through FormatError rather than being printed by what() alone.
    std::cerr << "ccdlink: " << FormatError(e) << "\n";
    return 1;
  } catch (const Interrupted&) {
    // Interrupted is a std::runtime_error, so its handler has to stand before the one for
    // std::exception or the status would be 1. 130 follows the shells' convention of 128 plus the
    // number of SIGINT, 2.
    std::cerr << "ccdlink: interrupted\n";
    return 130;
  } catch (const std::exception& e) {
    std::cerr << "ccdlink: " << e.what() << "\n";
    return 1;
  }
}

}  // namespace ccdlink::tools
