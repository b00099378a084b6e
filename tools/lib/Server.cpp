/*
 * Runs a camera server from the command line until it is told to stop. RunServer parses the
 * options, creates the driver, hands it to a CcdLink and blocks in Serve, while ServerLog turns
 * the link's events into output lines. A stop request ends Serve from its callback. StopCamera
 * then switches the cooler off, waits for the sensor to warm up and shuts the camera down. The
 * number of stop requests is shared with that wait, so a further request can cut it short.
 */
#include "Server.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <iostream>
#include <mutex>
#include <thread>

#include "AddressFilter.h"
#include "Options.h"
#include "Session.h"
#include "SimCamera.h"
#include "System.h"
#include "ccdlink/CcdLink.h"
#include "ccdlink/Platform.h"

namespace ccdlink::tools {
namespace {

// The option names and the warm-up default of 600 are written out again in RunServer, and the -20
// C in kSafeTemperature; change them together.
const char* kUsage = R"(usage: ccdlink-server [OPTIONS]

Serves a camera over TCP/IP to one ccdlink client at a time. Ctrl-C or SIGTERM stops it
gently: the cooler is turned off, a cold sensor is left to warm up to -20 C, and the camera is
shut down.

Options:
  --port N               TCP port to listen on (default 4100; 0 lets the system choose)
  --bind ADDR            listen on this local address only (default: all interfaces)
  --allow ADDR[/PREFIX]  accept clients from this address or network only; repeatable.
                         Other connections are closed at once and logged.
  --driver sim|PATH      sim: the simulated camera in this process (default);
                         PATH: the camera driver library to load
  --directory DIR        directory of the driver's files, passed to its Initialize
  --detector WxH         detector size of the simulated camera
  --fast-cooling         the simulated camera cools and warms within seconds
  --warmup-timeout S     longest wait for the sensor to warm up on stopping (default 600)
  --no-warmup            shut down without waiting for the sensor to warm up
  --quiet                print only the start, clients and errors, not each command
  --verbose              also print when the server waits for and starts a request
  --help                 this text

Listening on all interfaces without --allow lets anyone who can reach the port control the
camera: use --bind or --allow on a shared network.

Examples:
  ccdlink-server                                   simulated camera on port 4100
  ccdlink-server --bind 127.0.0.1 --port 0         loopback only, a free port
  ccdlink-server --driver /opt/camera/libdriver.so --directory /opt/camera --allow 192.168.1.0/24
)";

// In degrees Celsius. StopCamera waits while the sensor is colder than this; a reading of exactly
// -20 ends the wait.
constexpr double kSafeTemperature = -20;

// Held while a line is written, so that lines from different threads do not mix. It is not
// recursive: code holding it must not call Print or PrintError.
std::mutex gOutput;

std::string Now() {
  const std::time_t t = std::time(nullptr);
  std::tm tm{};
  // localtime_r fills the caller's own structure, whereas localtime shares one buffer between
  // threads.
  localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

void Print(const std::string& line) {
  std::lock_guard<std::mutex> lock(gOutput);
  std::fprintf(stdout, "%s %s\n", Now().c_str(), line.c_str());
  // Flushed at once, so that a line shows up immediately when stdout goes to a pipe or file.
  std::fflush(stdout);
}

void PrintError(const std::string& line) {
  std::lock_guard<std::mutex> lock(gOutput);
  // Pushes out the earlier normal lines first, so the error follows them when both streams end in
  // the same place.
  std::fflush(stdout);
  std::fprintf(stderr, "ccdlink-server: %s\n", line.c_str());
}

// The host's view of the serving object: its events become timestamped lines.
class ServerLog final : public CcdLinkEvents {
 public:
  // Keeps references to the link and the stop flag, so both must outlive this object. RunServer
  // detaches it from the link before it goes out of scope.
  ServerLog(CcdLink& link, std::string bind, bool allowList, bool quiet, bool verbose, std::atomic<bool>& stop)
      : link_(link), bind_(std::move(bind)), allowList_(allowList), quiet_(quiet), verbose_(verbose), stop_(stop) {}

  void Log(std::string& message) override {
    // Tested before quiet_, because the start is reported in quiet mode too.
    if (message.rfind("Server mode started", 0) == 0) {
      Print(message);
      return;
    }
    if (quiet_) return;
    // A client polling (GetStatus while it waits for an acquisition) would fill the screen:
    // repeats of the last command are counted and told once something else happens.
    if (message == lastCommand_) {
      // Five equal commands in a row print the first one, and later the same text with "(4 more
      // times)".
      ++repeats_;
      return;
    }
    FlushRepeats();
    lastCommand_ = message;
    Print(message);
  }
  /// Tells how often the last command was repeated, if it was.
  void FlushRepeats() {
    if (repeats_ > 0) Print(lastCommand_ + " (" + std::to_string(repeats_) + " more times)");
    repeats_ = 0;
    // Forgetting the command makes its next occurrence print in full, for example after another
    // client has connected.
    lastCommand_.clear();
  }
  void Connected() override {
    FlushRepeats();
    // Remembered here because Disconnected names the client after the connection has ended.
    peer_ = link_.mdssData()->PeerAddress();
    Print("client " + (peer_.empty() ? std::string("?") : peer_) + " connected");
  }
  void Disconnected() override {
    // The first of these events is taken as the moment the server begins to listen; later ones
    // mean that a client has left. The port is asked from the socket, since with --port 0 the
    // system chose it.
    if (!listening_) {
      listening_ = true;
      const int32_t port = link_.mdssAnswer()->ListeningPort();
      Print("listening on " + (IsWildcardAddress(bind_) ? std::string("*") : Bracketed(bind_)) + ":" + std::to_string(port));
      if (IsWildcardAddress(bind_) && !allowList_) {
        Print("warning: listening on all interfaces without --allow: anyone who can reach port " +
              std::to_string(port) + " can control the camera");
      }
    } else if (!peer_.empty()) {
      FlushRepeats();
      Print("client " + peer_ + " disconnected");
      peer_.clear();
    }
    // A stop asked for before serving had begun.
    if (stop_) link_.StopServing();
  }
  void Idle() override {
    if (verbose_) Print("waiting for a request");
  }
  void Busy() override {
    if (verbose_) Print("request received");
  }
  // Lets RunServer tell a failure to listen from an error that came later.
  bool Listening() const { return listening_; }

 private:
  // An IPv6 address contains colons, so brackets set it apart from the port: "::1" is shown as
  // "[::1]:4100".
  static std::string Bracketed(const std::string& a) { return a.find(':') != std::string::npos ? "[" + a + "]" : a; }
  CcdLink& link_;
  std::string bind_;
  bool allowList_;
  bool quiet_;
  bool verbose_;
  std::atomic<bool>& stop_;
  // Set by the first Disconnected event and never cleared.
  bool listening_ = false;
  std::string peer_;
  std::string lastCommand_;
  int repeats_ = 0;
};

// Turns the cooler off, lets a cold sensor warm up to the safe temperature (shown on one
// line), then shuts the camera down. Every driver failure is reported and passed over.
void StopCamera(CameraDriver& driver, bool warmup, double timeout, const std::atomic<int>& signals) {
  try {
    const int32_t code = driver.CoolerOFF();
    // A failure code is added to the line, but the warm-up and shutdown still follow.
    Print("cooler off" + (code == ReturnCode::Success ? std::string() : " (" + CodeText(code) + ")"));
    if (warmup) {
      // The steady clock keeps the time limit right when the system time is changed during the
      // wait.
      const auto start = std::chrono::steady_clock::now();
      const bool tty = IsTerminal(stdout);
      bool shown = false;
      int32_t lastShown = INT32_MIN;
      // One hour in the past, so the first reading is printed without waiting for the two-second
      // interval.
      auto lastTime = start - std::chrono::hours(1);
      for (;;) {
        int32_t t = 0;
        const int32_t code = driver.GetTemperature(&t);
        // A temperature is read with every code from the cooler being off to a drift.
        const bool reading = code >= ReturnCode::CoolerOff && code <= ReturnCode::TemperatureDrift;
        // Without a valid reading there is nothing to wait for, so the loop ends and the shutdown
        // goes ahead.
        if (!reading || t >= kSafeTemperature) break;
        const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (waited > timeout) {
          // The progress line has no newline of its own; one is needed before other text. Clearing
          // shown below keeps the end of the loop from adding a second one.
          if (shown && tty) std::fputc('\n', stdout);
          Print("warm-up time limit of " + std::to_string(static_cast<int>(timeout)) + " s reached at " + std::to_string(t) + " C");
          shown = false;
          break;
        }
        // The first request only stopped serving. A second one, or a closing console, which counts
        // as two, skips the rest of the wait.
        if (signals.load() > 1) {
          if (shown && tty) std::fputc('\n', stdout);
          Print("warm-up skipped at " + std::to_string(t) + " C");
          shown = false;
          break;
        }
        const auto now = std::chrono::steady_clock::now();
        // On a terminal the carriage return rewrites one line at every poll.
        if (tty) {
          std::lock_guard<std::mutex> lock(gOutput);
          std::fprintf(stdout, "\r%s warming up: sensor at %d C, shutting down above %d C (Ctrl-C again to skip) ",
                       Now().c_str(), t, static_cast<int>(kSafeTemperature));
          std::fflush(stdout);
          // In a log file or pipe, a line is added only when the temperature has changed and two
          // seconds have passed.
          shown = true;
        } else if (t != lastShown && now - lastTime >= std::chrono::seconds(2)) {
          Print("warming up: sensor at " + std::to_string(t) + " C");
          lastShown = t;
          lastTime = now;
        }
        // The poll interval also bounds how long a second Ctrl-C waits to be noticed.
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
      }
      if (shown && tty) std::fputc('\n', stdout);
    }
    // Reached whether the sensor warmed up, the time ran out or the wait was skipped.
    const int32_t down = driver.ShutDown();
    Print("camera shut down" + (down == ReturnCode::Success ? std::string() : " (" + CodeText(down) + ")"));
  } catch (const LinkError& e) {
    PrintError("stopping the camera: " + FormatError(e));
  }
}

}  // namespace

// Returns 0 after a normal stop or --help, 1 when the driver or serving failed, and 2 for wrong
// arguments.
int RunServer(const std::vector<std::string>& args) {
  // setvbuf has to come before any other use of the stream.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  OptionSet o;
  o.Value("port").Value("bind").Value("allow", true).Value("driver").Value("directory").Value("detector");
  o.Value("warmup-timeout").Flag("fast-cooling").Flag("no-warmup").Flag("quiet").Flag("verbose").Flag("help");
  uint16_t port = kDefaultPort;
  std::vector<AddressRange> allow;
  SimSettings sim;
  double warmupTimeout = 600;
  std::string driverName;
  try {
    o.Parse(args);
    if (o.Has("help")) {
      std::cout << kUsage;
      return 0;
    }
    if (!o.Operands().empty()) throw UsageError("unexpected argument '" + o.Operands()[0] + "'");
    port = ParsePort(o.Get("port", std::to_string(kDefaultPort)));
    for (const auto& a : o.All("allow")) allow.push_back(ParseAddressRange(a));
    // An empty text means "all interfaces" further down, so an empty --bind must not pass for a
    // missing one.
    if (const auto b = o.Get("bind"); b && b->empty()) throw UsageError("--bind is empty");
    driverName = o.Get("driver", "sim");
    if (driverName.empty()) throw UsageError("--driver is empty");
    if (const auto d = o.Get("detector")) {
      if (driverName != "sim") throw UsageError("--detector is for the simulated camera (--driver sim)");
      std::tie(sim.width, sim.height) = ParsePair(*d, "--detector");
    }
    sim.fastCooling = o.Has("fast-cooling");
    warmupTimeout = ParseReal(o.Get("warmup-timeout", "600"), 0, 1e6, "--warmup-timeout");
    if (o.Has("quiet") && o.Has("verbose")) throw UsageError("--quiet and --verbose exclude each other");
  } catch (const UsageError& e) {
    PrintError(std::string(e.what()) + " (ccdlink-server --help)");
    return 2;
  }

  // Shared with the link, so that StopCamera can still use the driver once serving has ended.
  std::shared_ptr<CameraDriver> driver;
  try {
    driver = driverName == "sim" ? MakeSimulatedCamera(sim) : CreateLibraryDriver(driverName);
  } catch (const std::exception& e) {
    PrintError(e.what());
    return 1;
  }

  // Ctrl-C, SIGTERM and a closing console: the first stops serving, the second skips the
  // warm-up; a closing console leaves no time for it.
  StopRequests stopRequests;
  // Counts stop requests: raised in the Watch callback, read by the warm-up loop.
  std::atomic<int> signals{0};
  std::atomic<bool> stop{false};

  CcdLinkParts parts;
  parts.driver = driver;
  CcdLink link(std::move(parts));
  link.Client(false);
  if (const auto dir = o.Get("directory")) link.Directory(*dir);
  const std::string bind = o.Get("bind", "");
  ServerLog log(link, bind, !allow.empty(), o.Has("quiet"), o.Has("verbose"), stop);
  link.Events(&log);
  if (!bind.empty()) link.mdssAnswer()->LocalAddress(bind);
  if (!allow.empty()) {
    // The list is captured by value, so the filter has its own copy. Without --allow no filter is
    // set.
    link.mdssAnswer()->AcceptFilter([allow](const std::string& peer) {
      if (AddressAllowed(allow, peer)) return true;
      Print("refused connection from " + peer + " (not on the --allow list)");
      return false;
    });
  }

  stopRequests.Watch([&](StopRequest request) {
    // fetch_add returns the count before this request, so only the first one stops the server;
    // later ones just raise the count.
    if (signals.fetch_add(request == StopRequest::Close ? 2 : 1) == 0) {
      Print(std::string("stopping (") + StopRequestName(request) + ")");
      // Set before StopServing: if serving has not begun yet, the first Disconnected event finds
      // the flag and stops the link then.
      stop = true;
      link.StopServing();
    }
  });

  int status = 0;
  bool driverLoaded = true;
  const std::string where = (bind.empty() ? std::string("port ") : bind + " port ") + std::to_string(port);
  try {
    // Blocks until serving ends. A port above 32767 travels as a negative number with the same 16
    // bits, for example 40000 as -25536.
    link.Serve(static_cast<int16_t>(port));
  } catch (const LinkError& e) {
    if (e.Number() == kErrDllLoad) {
      const std::string reason = LibraryLoadFailure(driverName);
      PrintError("cannot load the driver library " + driverName + ": " + FormatError(e) + (reason.empty() ? "" : ": " + reason));
      // No library was loaded, so there is no camera to stop and StopCamera is left out.
      driverLoaded = false;
    } else if (e.Number() == kErrDllEntryPoint) {
      PrintError("the driver library " + driverName + " is incomplete: " + FormatError(e));
    } else if (!log.Listening()) {
      PrintError("cannot listen on " + where + ": " + FormatError(e));
    } else {
      PrintError(FormatError(e));
    }
    status = 1;
  }
  // Detached first, so that no event reaches the log while its last repeats are written.
  link.Events(nullptr);
  log.FlushRepeats();

  if (driverLoaded) {
    // Serve initialised the camera and turned its cooler on before listening: stop it gently,
    // also when listening failed.
    StopCamera(*driver, !o.Has("no-warmup"), warmupTimeout, signals);
  }
  // Comes after StopCamera, whose warm-up loop depends on the requests still being counted.
  stopRequests.Finish();
  return status;
}

}  // namespace ccdlink::tools
