#include "Server.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <iostream>
#include <mutex>
#include <optional>
#include <span>
#include <thread>

#include "AddressFilter.h"
#include "ErrorText.h"
#include "FloodLog.h"
#include "Options.h"
#include "ServerDriver.h"
#include "ServerSockets.h"
#include "SimCamera.h"
#include "System.h"
#include "Version.h"
#include "ccdlink/CcdLink.h"
#include "ccdlink/Platform.h"
#include "protocol/Frame.h"

namespace ccdlink::tools {
namespace {

const char* kUsage = R"(usage: ccdlink-server [OPTIONS]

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
  --driver sim|PATH      sim: the simulated camera in this process (default);
                         PATH: the camera driver library to load
  --directory DIR        directory of the driver's files, passed to its Initialize
  --detector WxH         detector size of the simulated camera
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
  ccdlink-server                                   simulated camera on port 4100
  ccdlink-server --bind localhost --port 0         loopback only, a free port
  ccdlink-server --cool off                        serve without cooling the sensor
  ccdlink-server --driver /opt/camera/libdriver.so --directory /opt/camera --allow 192.168.1.0/24
)";

constexpr double kSafeTemperature = -20;

std::mutex gOutput;

/// Local time of day in the given strftime format.
std::string LocalTime(std::time_t t, const char* format) {
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, format, &tm);
  return buf;
}

std::string Now() { return LocalTime(std::time(nullptr), "%Y-%m-%d %H:%M:%S"); }

void Print(const std::string& line) {
  std::lock_guard<std::mutex> lock(gOutput);
  std::fprintf(stdout, "%s %s\n", Now().c_str(), line.c_str());
  std::fflush(stdout);
}

void PrintError(const std::string& line) {
  std::lock_guard<std::mutex> lock(gOutput);
  std::fflush(stdout);
  std::fprintf(stderr, "ccdlink-server: %s\n", line.c_str());
}

/// "4.0 MiB", "12 KiB", "96 bytes".
std::string Bytes(double n) {
  char buf[32];
  if (n >= 1024.0 * 1024.0) {
    std::snprintf(buf, sizeof buf, "%.1f MiB", n / (1024.0 * 1024.0));
  } else if (n >= 1024.0) {
    std::snprintf(buf, sizeof buf, "%.0f KiB", n / 1024.0);
  } else {
    std::snprintf(buf, sizeof buf, "%.0f bytes", n);
  }
  return buf;
}

std::string Seconds(double s) {
  char buf[32];
  std::snprintf(buf, sizeof buf, s < 10 ? "%.2f s" : "%.0f s", s);
  return buf;
}

/// The Log event of a command carries just its name; every other message is a sentence.
bool IsCommandName(const std::string& message) {
  return !message.empty() && std::all_of(message.begin(), message.end(),
                                         [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; });
}

using SteadyClock = std::chrono::steady_clock;

/// Bytes in front of the values of an image piece (room for its first index and count).
constexpr int32_t kPieceHead = 8;

// The host's view of the serving object: its events, the driver's calls and the connections
// become timestamped lines.
class ServerLog final : public CcdLinkEvents, public ConnectionEvents {
 public:
  ServerLog(CcdLink& link, std::string bind, bool allowList, bool quiet, bool verbose, StartCooling cooling,
            std::atomic<bool>& stop)
      : link_(link),
        bind_(std::move(bind)),
        allowList_(allowList),
        quiet_(quiet),
        verbose_(verbose),
        cooling_(cooling),
        stop_(stop) {}

  void Driver(ServerDriver* driver) { driver_ = driver; }

  // The link's events.
  void Log(std::string& message) override {
    if (message.rfind("Server mode started", 0) == 0) {
      starting_ = false;
      if (driver_) driver_->EndStart();
      Print(message);
      if (!cooling_.on) Print("cooler left off (--cool off)");
      return;
    }
    // The driver's calls tell more than the names; the name tells which request got no reply.
    if (IsCommandName(message)) {
      requestName_ = message;
      return;
    }
    Line(message);
  }
  void Connected() override {}
  /// What the link did that no event tells: a client cut off by a time limit, a reply dropped.
  void Notice(const std::string& message) override { Line(client_.empty() ? message : message + " (" + client_ + ")"); }
  void IdleTimeout(int32_t seconds) { idleTimeout_ = seconds; }
  void Disconnected() override {
    if (!listening_) {
      listening_ = true;
      const int32_t port = link_.mdssAnswer()->ListeningPort();
      Print("listening on " + (IsWildcardAddress(bind_) ? std::string("*") : Bracketed(bind_)) + ":" +
            std::to_string(port));
      if (IsWildcardAddress(bind_) && !allowList_) {
        Print("warning: listening on all interfaces without --allow: anyone who can reach port " +
              std::to_string(port) + " can control the camera" +
              (idleTimeout_ > 0 ? std::string()
                                : ", and a client that stays connected keeps it from others (see --idle-timeout)"));
      }
    }
    // A stop asked for before serving had begun.
    if (stop_) link_.StopServing();
  }
  void Busy() override {
    inRequest_ = true;
    driverCalls_ = 0;
    replied_ = false;
    requestName_.clear();
  }
  void Idle() override { EndRequest(); }

  // The driver's calls.
  void DriverCalled(const DriverCall& call) {
    ++driverCalls_;
    if (starting_) {
      Print(call.Line(verbose_));
      return;
    }
    if (call.command == mGETACQUIREDDATA && call.error.empty() && call.code == ReturnCode::Success) {
      // The pieces follow: the download is told once they are all sent.
      EndDownload();
      download_ = Download{call.Line(verbose_), call.values, call.start};
      storedValues_ = call.values;
      return;
    }
    Command(call.Line(verbose_));
  }

  // The connections.
  void ClientAccepted(const std::string& peer) override {
    client_ = peer.empty() ? std::string("?") : peer;
    since_ = std::time(nullptr);
    Line("client " + client_ + " connected");
  }
  void ClientGone(const std::string&) override {
    EndRequest();
    EndDownload();
    Line("client " + client_ + " disconnected");
    client_.clear();
  }
  void ReplySent(std::span<const uint8_t> frame) override {
    replied_ = true;
    if (frame.size() < static_cast<std::size_t>(kHeadSize + kTailSize) || frame[0] != kSOM) return;
    const typBufferHead head = ReadHead(frame.data());
    if (head.intCommand == mSENDACQUIREDDATA) {
      // A piece: its values after kPieceHead bytes.
      Piece(head.lngErrorReturn, std::max<int32_t>(0, (head.lngDataSize - kPieceHead) / 4));
    } else if (inRequest_ && driverCalls_ == 0) {
      // Answered by the link itself: a request it could not pass to the driver.
      DriverCall c;
      c.command = head.intCommand;
      c.code = head.lngErrorReturn;
      Command(c.Line(false) + " (not passed to the driver)");
    }
  }
  void TurnedAway(const std::string& peer) override {
    const auto now = SteadyClock::now();
    if (turnedAway_.Note(peer, now)) {
      Line("turned away " + peer + ": " +
           (client_.empty() ? std::string("the client slot is taken")
                            : "serving " + client_ + " since " + LocalTime(since_, "%H:%M:%S")));
    }
    TellCounts(now, false);
  }
  /// A connection closed at once because its address is not on the --allow list.
  void Refused(const std::string& peer) {
    const auto now = SteadyClock::now();
    if (refused_.Note(peer, now)) Line("refused connection from " + peer + " (not on the --allow list)");
    TellCounts(now, false);
  }

  /// Tells what is still untold, when serving has ended.
  void Finish() {
    EndRequest();
    EndDownload();
    FlushRepeats();
    TellCounts(SteadyClock::now(), true);
  }
  bool Listening() const { return listening_; }

 private:
  struct Download {
    std::string line;  ///< the GetAcquiredData call, or empty for pieces of a stored image
    int32_t values = 0;
    SteadyClock::time_point start;
    int64_t sent = 0;     ///< values sent
    int64_t refused = 0;  ///< pieces answered with an error
  };

  static std::string Bracketed(const std::string& a) { return a.find(':') != std::string::npos ? "[" + a + "]" : a; }

  /// A line that is not a command: repeats counted so far are told first.
  void Line(const std::string& text) {
    FlushRepeats();
    Print(text);
  }

  /// A command's line. A client polling (GetStatus while it waits for an acquisition) would fill
  /// the screen: repeats of the last line are counted and told once something else happens.
  void Command(const std::string& text) {
    if (quiet_) return;
    if (text == lastCommand_) {
      ++repeats_;
      return;
    }
    FlushRepeats();
    lastCommand_ = text;
    Print(text);
  }
  void FlushRepeats() {
    if (repeats_ > 0) Print(lastCommand_ + " (" + std::to_string(repeats_) + " more times)");
    repeats_ = 0;
    lastCommand_.clear();
  }

  /// A request that neither reached the driver nor was answered.
  void EndRequest() {
    if (inRequest_ && driverCalls_ == 0 && !replied_) {
      Command(requestName_.empty() ? std::string("request not answered (unknown command or incomplete request)")
                                   : requestName_ + " not answered (request without values)");
    }
    inRequest_ = false;
  }

  void Piece(int32_t code, int32_t values) {
    if (!download_) download_ = Download{std::string(), storedValues_, SteadyClock::now()};
    Download& d = *download_;
    if (code != ReturnCode::Success) {
      ++d.refused;
      return;
    }
    d.sent += values;
    if (d.values > 0 && d.sent >= d.values) EndDownload();
  }

  /// Tells the open download: complete, or as far as it went.
  void EndDownload() {
    if (!download_) return;
    const Download d = std::move(*download_);
    download_.reset();
    const double seconds = std::chrono::duration<double>(SteadyClock::now() - d.start).count();
    const double bytes = 4.0 * static_cast<double>(d.sent);
    std::string text = d.line.empty() ? "SendAcquiredData (the stored image)" : d.line;
    if (d.values > 0 && d.sent >= d.values) {
      text += ", " + Bytes(bytes) + " sent in " + Seconds(seconds);
      if (seconds > 0) {
        char rate[32];
        std::snprintf(rate, sizeof rate, " (%.1f MB/s)", bytes / seconds / 1e6);
        text += rate;
      }
    } else {
      text += ", " + Bytes(bytes) + (d.values > 0 ? " of " + Bytes(4.0 * d.values) : std::string()) + " sent in " +
              Seconds(seconds);
    }
    if (d.refused > 0) text += ", " + std::to_string(d.refused) + " pieces refused";
    Command(text);
  }

  void TellCounts(SteadyClock::time_point now, bool all) {
    for (const auto& c : refused_.Due(now, all)) {
      Line("refused " + std::to_string(c.events) + " more connections from " + c.address + " in " + Seconds(c.seconds) +
           " (not on the --allow list)");
    }
    for (const auto& c : turnedAway_.Due(now, all)) {
      Line("turned away " + std::to_string(c.events) + " more connections from " + c.address + " in " +
           Seconds(c.seconds));
    }
  }

  CcdLink& link_;
  std::string bind_;
  bool allowList_;
  bool quiet_;
  bool verbose_;
  StartCooling cooling_;
  std::atomic<bool>& stop_;
  ServerDriver* driver_ = nullptr;
  bool starting_ = true;
  bool listening_ = false;
  int32_t idleTimeout_ = 0;
  std::string client_;
  std::time_t since_ = 0;
  // The request being served: between Busy and the next Idle.
  bool inRequest_ = false;
  int driverCalls_ = 0;
  bool replied_ = false;
  std::string requestName_;
  std::optional<Download> download_;
  int32_t storedValues_ = 0;
  std::string lastCommand_;
  int repeats_ = 0;
  FloodLog refused_;
  FloodLog turnedAway_;
};

// Turns the cooler off, lets a cold sensor warm up to the safe temperature (shown on one
// line), then shuts the camera down. Every driver failure is reported and passed over.
void StopCamera(CameraDriver& driver, bool warmup, double timeout, const std::atomic<int>& signals) {
  try {
    const int32_t code = driver.CoolerOFF();
    Print("cooler off" + (code == ReturnCode::Success ? std::string() : " (" + CodeText(code) + ")"));
    if (warmup) {
      const auto start = std::chrono::steady_clock::now();
      const bool tty = IsTerminal(stdout);
      bool shown = false;
      int32_t lastShown = INT32_MIN;
      auto lastTime = start - std::chrono::hours(1);
      for (;;) {
        int32_t t = 0;
        const int32_t code = driver.GetTemperature(&t);
        // A temperature is read with every code from the cooler being off to a drift.
        const bool reading = code >= ReturnCode::CoolerOff && code <= ReturnCode::TemperatureDrift;
        if (!reading || t >= kSafeTemperature) break;
        const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (waited > timeout) {
          if (shown && tty) std::fputc('\n', stdout);
          Print("warm-up time limit of " + std::to_string(static_cast<int>(timeout)) + " s reached at " +
                std::to_string(t) + " C");
          shown = false;
          break;
        }
        if (signals.load() > 1) {
          if (shown && tty) std::fputc('\n', stdout);
          Print("warm-up skipped at " + std::to_string(t) + " C");
          shown = false;
          break;
        }
        const auto now = std::chrono::steady_clock::now();
        if (tty) {
          std::lock_guard<std::mutex> lock(gOutput);
          std::fprintf(stdout, "\r%s warming up: sensor at %d C, shutting down above %d C (Ctrl-C again to skip) ",
                       Now().c_str(), t, static_cast<int>(kSafeTemperature));
          std::fflush(stdout);
          shown = true;
        } else if (t != lastShown && now - lastTime >= std::chrono::seconds(2)) {
          Print("warming up: sensor at " + std::to_string(t) + " C");
          lastShown = t;
          lastTime = now;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
      }
      if (shown && tty) std::fputc('\n', stdout);
    }
    const int32_t down = driver.ShutDown();
    Print("camera shut down" + (down == ReturnCode::Success ? std::string() : " (" + CodeText(down) + ")"));
  } catch (const LinkError& e) {
    PrintError("stopping the camera: " + FormatError(e));
  }
}

}  // namespace

int RunServer(const std::vector<std::string>& args) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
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
  uint16_t port = kDefaultPort;
  std::vector<AddressRange> allow;
  SimSettings sim;
  StartCooling cooling;
  double warmupTimeout = 600;
  int32_t frameTimeout = 60;
  int32_t idleTimeout = 0;
  int32_t maxImageValues = 0;
  std::string driverName;
  try {
    o.Parse(args);
    if (o.Has("help")) {
      std::cout << kUsage;
      return 0;
    }
    if (o.Has("version")) {
      std::cout << "ccdlink-server " << kVersion << "\n";
      return 0;
    }
    if (!o.Operands().empty()) throw UsageError("unexpected argument '" + o.Operands()[0] + "'");
    port = ParsePort(o.Get("port", std::to_string(kDefaultPort)));
    for (const auto& a : o.All("allow")) allow.push_back(ParseAddressRange(a));
    if (const auto b = o.Get("bind"); b && b->empty()) throw UsageError("--bind is empty");
    if (const auto c = o.Get("cool")) {
      cooling.on = *c != "off";
      if (cooling.on) cooling.setPoint = static_cast<int32_t>(ParseInteger(*c, -273, 100, "--cool"));
    }
    driverName = o.Get("driver", "sim");
    if (driverName.empty()) throw UsageError("--driver is empty");
    if (const auto d = o.Get("detector")) {
      if (driverName != "sim") throw UsageError("--detector is for the simulated camera (--driver sim)");
      std::tie(sim.width, sim.height) = ParsePair(*d, "--detector");
    }
    sim.fastCooling = o.Has("fast-cooling");
    warmupTimeout = ParseReal(o.Get("warmup-timeout", "600"), 0, 1e6, "--warmup-timeout");
    frameTimeout = static_cast<int32_t>(ParseInteger(o.Get("frame-timeout", "60"), 0, 86400, "--frame-timeout"));
    idleTimeout = static_cast<int32_t>(ParseInteger(o.Get("idle-timeout", "0"), 0, 86400 * 365, "--idle-timeout"));
    // Values of 4 bytes; a size travels as a 32-bit count, so 8191 MiB is the most there is.
    maxImageValues = static_cast<int32_t>(ParseInteger(o.Get("max-image-mib", "1024"), 1, 8191, "--max-image-mib") *
                                          1024 * 1024 / 4);
    if (o.Has("quiet") && o.Has("verbose")) throw UsageError("--quiet and --verbose exclude each other");
  } catch (const UsageError& e) {
    PrintError(std::string(e.what()) + " (ccdlink-server --help)");
    return 2;
  }

  // Everything that can fail without the camera is checked before the camera is touched: the
  // name to listen on, the driver library, and the port.
  const std::string bindName = o.Get("bind", "");
  std::string bind;
  try {
    bind = ResolveLocalAddress(bindName);
  } catch (const std::exception& e) {
    PrintError("cannot listen on " + bindName + ": the name has no address (" + e.what() + ")");
    return 1;
  }
  const std::string bindText = bindName == bind ? bind : bindName + " (" + bind + ")";
  const std::string where = (bind.empty() ? std::string("port ") : bindText + " port ") + std::to_string(port);

  std::shared_ptr<CameraDriver> driver;
  try {
    if (driverName == "sim") {
      driver = MakeSimulatedCamera(sim);
    } else {
      if (const std::string reason = DriverLibraryLoadFailure(driverName); !reason.empty()) {
        PrintError("cannot load the driver library " + driverName + ": " + FormatError(LinkError::DllLoad()) + " (" +
                   reason + ")");
        return 1;
      }
      driver = CreateLibraryDriver(driverName);
    }
  } catch (const std::exception& e) {
    PrintError(e.what());
    return 1;
  }

  // Ctrl-C, SIGTERM and a closing console: the first stops serving, the second skips the
  // warm-up; a closing console leaves no time for it. Made before any other thread.
  StopRequests stopRequests;
  std::atomic<int> signals{0};
  std::atomic<bool> stop{false};

  const auto pump = CreateDefaultEventPump();
  try {
    // The link listens only after it has set up the camera: a port in use would be found with
    // the camera already initialised and cooling. A socket of our own tries first.
    const auto probe = CreateTcpSocket(pump);
    probe->LocalAddress(bind);
    probe->LocalPort(static_cast<int16_t>(port));
    probe->Listen();
    probe->Close();
  } catch (const LinkError& e) {
    PrintError("cannot listen on " + where + ": " + FormatError(e));
    return 1;
  }

  // The link gets watched sockets and a watched driver: the log sees every connection and every
  // driver call.
  const auto data = std::make_shared<DataSocketWatch>(CreateTcpSocket(pump));
  const auto answer = std::make_shared<ListeningSocketWatch>(CreateTcpSocket(pump), data);
  CcdLinkParts parts;
  parts.pump = pump;
  parts.answer = answer;
  parts.data = data;
  CcdLink link(std::move(parts));
  ServerLog log(link, bind, !allow.empty(), o.Has("quiet"), o.Has("verbose"), cooling, stop);
  const auto served =
      std::make_shared<ServerDriver>(driver, cooling, [&log](const DriverCall& c) { log.DriverCalled(c); });
  log.Driver(served.get());
  link.Driver(served);
  link.Client(false);
  link.FrameTimeout(frameTimeout);
  link.IdleTimeout(idleTimeout);
  link.MaxImageValues(maxImageValues);
  log.IdleTimeout(idleTimeout);
  if (const auto dir = o.Get("directory")) link.Directory(*dir);
  link.Events(&log);
  data->Watch(&log);
  answer->Watch(&log);
  if (!bind.empty()) link.mdssAnswer()->LocalAddress(bind);
  if (!allow.empty()) {
    link.mdssAnswer()->AcceptFilter([allow, &log](const std::string& peer) {
      if (AddressAllowed(allow, peer)) return true;
      log.Refused(peer);
      return false;
    });
  }

  stopRequests.Watch([&](StopRequest request) {
    if (signals.fetch_add(request == StopRequest::Close ? 2 : 1) == 0) {
      Print(std::string("stopping (") + StopRequestName(request) + ")");
      stop = true;
      link.StopServing();
    }
  });

  int status = 0;
  bool driverLoaded = true;
  try {
    link.Serve(static_cast<int16_t>(port));
  } catch (const LinkError& e) {
    if (e.Number() == kErrDllLoad) {
      const std::string reason = driverName == "sim" ? std::string() : DriverLibraryLoadFailure(driverName);
      PrintError("cannot load the driver library " + driverName + ": " + FormatError(e) +
                 (reason.empty() ? std::string() : " (" + reason + ")"));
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
  link.Events(nullptr);
  log.Finish();
  data->Watch(nullptr);
  answer->Watch(nullptr);
  link.mdssAnswer()->AcceptFilter(nullptr);

  if (driverLoaded) {
    // Serve initialised the camera and turned its cooler on before listening: stop it gently,
    // also when listening failed.
    StopCamera(*driver, !o.Has("no-warmup"), warmupTimeout, signals);
  }
  stopRequests.Finish();
  return status;
}

}  // namespace ccdlink::tools
