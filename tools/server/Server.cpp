#include "Server.h"

#include <atomic>
#include <cstdio>
#include <iostream>
#include <memory>
#include <optional>

#include "AddressFilter.h"
#include "CameraStop.h"
#include "ErrorText.h"
#include "ServerDriver.h"
#include "ServerLog.h"
#include "ServerOptions.h"
#include "ServerOutput.h"
#include "ServerSockets.h"
#include "Service.h"
#include "SimCamera.h"
#include "System.h"
#include "Version.h"
#include "ccdlink/CcdLink.h"
#include "ccdlink/Platform.h"

namespace ccdlink::tools {
namespace {

/// The numeric address to listen on; none (told) when the name has no address.
std::optional<std::string> ResolveBind(const std::string& name) {
  try {
    return ResolveLocalAddress(name);
  } catch (const std::exception& e) {
    PrintError("cannot listen on " + name + ": the name has no address (" + e.what() + ")");
    return std::nullopt;
  }
}

/// The simulated camera, or the driver library; null (told) when the library cannot be loaded.
/// A forgotten --driver must not end in a simulated camera whose images pass for measurements:
/// without one, the camera maker's driver is loaded by its name, or nothing is served.
std::shared_ptr<CameraDriver> LoadDriver(const ServerSettings& s) {
  try {
    if (s.driver == "sim") return MakeSimulatedCamera(s.sim);
    if (const std::string reason = DriverLibraryLoadFailure(s.driver); !reason.empty()) {
      if (DriverLibraryMissing(s.driver, reason)) {
        if (!s.driverGiven) {
          PrintError("no camera driver " + s.driver +
                     " found: give --driver PATH, or --driver sim for a simulated camera");
          return nullptr;
        }
        // A service's configuration file: the line to change, in the file's words.
        if (!s.driverLine.empty()) {
          PrintError(s.driverLine + ": no camera driver " + s.driver +
                     " found: give the driver library's path (driver = PATH), or driver = sim for a simulated camera");
          return nullptr;
        }
      }
      PrintError("cannot load the driver library " + s.driver + ": " + FormatError(LinkError::DllLoad()) + " (" +
                 reason + ")");
      return nullptr;
    }
    return CreateLibraryDriver(s.driver);
  } catch (const std::exception& e) {
    PrintError(e.what());
    return nullptr;
  }
}

/// The link listens only after it has set up the camera: a port in use would be found with the
/// camera already initialised and cooling. A socket of our own tries first; false (told) when
/// it cannot listen.
bool CanListen(const std::shared_ptr<EventPump>& pump, const std::string& bind, uint16_t port,
               const std::string& where) {
  try {
    const auto probe = CreateTcpSocket(pump);
    probe->LocalAddress(bind);
    probe->LocalPort(static_cast<int16_t>(port));
    probe->Listen();
    probe->Close();
    return true;
  } catch (const LinkError& e) {
    PrintError("cannot listen on " + where + ": " + FormatError(e));
    return false;
  }
}

CcdLinkParts Parts(std::shared_ptr<EventPump> pump, std::shared_ptr<SocketComponent> answer,
                   std::shared_ptr<SocketComponent> data) {
  CcdLinkParts parts;
  parts.pump = std::move(pump);
  parts.answer = std::move(answer);
  parts.data = std::move(data);
  return parts;
}

ServerLog::Settings LogSettings(const ServerSettings& s, const std::string& bind) {
  ServerLog::Settings l;
  l.bind = bind;
  l.allowList = !s.allow.empty();
  l.quiet = s.quiet;
  l.verbose = s.verbose;
  l.coolerOn = s.cooling.on;
  l.idleTimeout = s.idleTimeout;
  return l;
}

/// The serving link with watched sockets and a watched driver, so that the log sees every
/// connection and every driver call.
class ServingLink {
 public:
  ServingLink(const ServerSettings& s, const std::string& bind, const std::shared_ptr<EventPump>& pump,
              std::shared_ptr<CameraDriver> driver, std::atomic<bool>& stop)
      : data_(std::make_shared<DataSocketWatch>(CreateTcpSocket(pump))),
        answer_(std::make_shared<ListeningSocketWatch>(CreateTcpSocket(pump), data_)),
        link_(Parts(pump, answer_, data_)),
        log_(link_, LogSettings(s, bind), stop),
        allow_(s.allow) {
    const auto served =
        std::make_shared<ServerDriver>(std::move(driver), s.cooling, [this](const DriverCall& c) { log_.DriverCalled(c); });
    log_.Driver(served.get());
    // A set point that the camera refuses stops the start before anything is served.
    served->OnStartRefused([this](int32_t code) {
      startRefusal_ = code;
      link_.StopServing();
    });
    link_.Driver(served);
    link_.Client(false);
    link_.FrameTimeout(s.frameTimeout);
    link_.IdleTimeout(s.idleTimeout);
    link_.MaxImageValues(s.MaxImageValues());
    if (s.directory) link_.Directory(*s.directory);
    link_.Events(&log_);
    data_->Watch(&log_);
    answer_->Watch(&log_);
    if (!bind.empty()) link_.mdssAnswer()->LocalAddress(bind);
    if (!allow_.empty()) {
      link_.mdssAnswer()->AcceptFilter([this](const std::string& peer) {
        if (AddressAllowed(allow_, peer)) return true;
        log_.Refused(peer);
        return false;
      });
    }
  }
  ServingLink(const ServingLink&) = delete;
  ServingLink& operator=(const ServingLink&) = delete;

  CcdLink& Link() { return link_; }
  ServerLog& Log() { return log_; }
  /// The code with which the camera refused the set point of --cool, or 0.
  int32_t StartRefusal() const { return startRefusal_; }

  /// Tells what is left to tell and lets the log go, once serving has ended.
  void Finish() {
    link_.Events(nullptr);
    log_.Finish();
    data_->Watch(nullptr);
    answer_->Watch(nullptr);
    link_.mdssAnswer()->AcceptFilter(nullptr);
  }

 private:
  std::shared_ptr<DataSocketWatch> data_;
  std::shared_ptr<ListeningSocketWatch> answer_;
  CcdLink link_;
  ServerLog log_;
  std::vector<AddressRange> allow_;
  int32_t startRefusal_ = 0;
};

/// Serves until stopped; returns the exit status. A driver library that cannot be loaded
/// clears driverLoaded: the camera was not touched.
int Serve(ServingLink& serving, const ServerSettings& s, const std::string& where, bool& driverLoaded) {
  try {
    serving.Link().Serve(static_cast<int16_t>(s.port));
    return serving.StartRefusal() != 0 ? 1 : 0;
  } catch (const LinkError& e) {
    if (e.Number() == kErrDllLoad) {
      const std::string reason = s.driver == "sim" ? std::string() : DriverLibraryLoadFailure(s.driver);
      PrintError("cannot load the driver library " + s.driver + ": " + FormatError(e) +
                 (reason.empty() ? std::string() : " (" + reason + ")"));
      driverLoaded = false;
    } else if (e.Number() == kErrDllEntryPoint) {
      PrintError("the driver library " + s.driver + " is incomplete: " + FormatError(e));
    } else if (!serving.Log().Listening()) {
      PrintError("cannot listen on " + where + ": " + FormatError(e));
    } else {
      PrintError(FormatError(e));
    }
    return 1;
  }
}

/// Serves with the settings until stopped; the exit status.
int Run(const ServerSettings& s) {
  // Everything that can fail without the camera is checked before the camera is touched: the
  // name to listen on, the driver library, and the port.
  const std::optional<std::string> bind = ResolveBind(s.bind);
  if (!bind) return 1;
  const std::string bindText = s.bind == *bind ? *bind : s.bind + " (" + *bind + ")";
  const std::string where = (bind->empty() ? std::string("port ") : bindText + " port ") + std::to_string(s.port);
  const std::shared_ptr<CameraDriver> driver = LoadDriver(s);
  if (!driver) return 1;

  // Ctrl-C, SIGTERM, a closing console and the service manager's stop: the first stops serving,
  // the second skips the warm-up; a closing console or a system shutting down leaves no time
  // for it. SIGHUP reopens the log file. Made before any other thread.
  StopRequests stopRequests;
  std::atomic<int> signals{0};
  std::atomic<bool> stop{false};
  const auto pump = CreateDefaultEventPump();
  if (!CanListen(pump, *bind, s.port, where)) return 1;

  ServingLink serving(s, *bind, pump, driver, stop);
  stopRequests.Watch([&](StopRequest request) {
    switch (request) {
      case StopRequest::Hangup:
        ReopenLogFile();
        return;
      case StopRequest::Interrupt:
      case StopRequest::Terminate:
      case StopRequest::Close:
      case StopRequest::ServiceStop:
      case StopRequest::ServiceShutdown:
        break;
    }
    if (signals.fetch_add(LeavesNoTime(request) ? 2 : 1) == 0) {
      Print(std::string("stopping (") + StopRequestName(request) + ")");
      NotifyServiceManager("STOPPING=1\nSTATUS=stopping");
      stop = true;
      serving.Link().StopServing();
    }
  });
  bool driverLoaded = true;
  const int status = Serve(serving, s, where, driverLoaded);
  serving.Finish();
  if (const int32_t code = serving.StartRefusal()) {
    // Asked of the driver itself: the log is closed.
    int32_t lowest = 0, highest = 0;
    const bool range = driver->GetTemperatureRange(&lowest, &highest) == ReturnCode::Success;
    if (range && (s.cooling.setPoint < lowest || s.cooling.setPoint > highest)) {
      PrintError("--cool: " + std::to_string(s.cooling.setPoint) + " is out of range " + std::to_string(lowest) +
                 ".." + std::to_string(highest) + " (the camera's set points); nothing was served");
    } else {
      PrintError("--cool " + std::to_string(s.cooling.setPoint) + ": the camera refuses this set point: " +
                 FormatError(CodedError(code, 0)) + "; nothing was served");
    }
  }
  if (driverLoaded) {
    // Serve initialised the camera and turned its cooler on before listening: stop it gently,
    // also when listening failed.
    StopCamera(*driver, s.warmup, s.warmupTimeout, signals);
  }
  stopRequests.Finish();
  return status;
}

}  // namespace

int RunServer(const std::vector<std::string>& args) {
  // With a size: the Windows C runtime takes 0 as a buffer of no bytes and writes past it once
  // the output is a file.
  std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
  if (const std::optional<int> status = RunServiceCommandLine(args)) return *status;
  ServerSettings s;
  try {
    s = ParseServerOptions(args);
  } catch (const ConfigError& e) {
    PrintError(e.what());
    return 2;
  } catch (const UsageError& e) {
    PrintError(std::string(e.what()) + " (ccdlink-server --help)");
    return 2;
  }
  if (s.help) {
    std::cout << ServerUsage();
    return 0;
  }
  if (s.version) {
    std::cout << "ccdlink-server " << kVersion << "\n";
    return 0;
  }
  if (s.printConfig) {
    std::cout << FormatServerConfig(s);
    return 0;
  }
  if (s.installService || s.removeService) return RunServiceCommand(s, args);
  if (s.logFile) {
    if (const std::string reason = OpenLogFile(*s.logFile); !reason.empty()) {
      PrintError("cannot open the log file " + *s.logFile + ": " + reason);
      return 1;
    }
  }
  const int status = Run(s);
  CloseLogFile();
  return status;
}

}  // namespace ccdlink::tools
