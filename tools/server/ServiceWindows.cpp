// The server program as a Windows service, through the service control manager.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <thread>

#include "Options.h"
#include "Server.h"
#include "ServerOptions.h"
#include "ServerOutput.h"
#include "Service.h"
#include "System.h"

namespace ccdlink::tools {

namespace {

constexpr const char* kDisplayName = "CcdLink camera server";
constexpr const char* kDescription = "Serves the CCD camera to ccdlink clients over TCP/IP (ccdlink-server).";
constexpr const char* kLogName = "ccdlink-server.log";

std::string ProgramPath() {
  char path[MAX_PATH * 4];
  const DWORD n = ::GetModuleFileNameA(nullptr, path, sizeof path);
  return n > 0 && n < sizeof path ? std::string(path, n) : std::string();
}

std::string FolderOf(const std::string& path) {
  const auto at = path.find_last_of("\\/");
  return at == std::string::npos ? std::string(".") : path.substr(0, at);
}

std::string FullPath(const std::string& path) {
  char full[MAX_PATH * 4];
  const DWORD n = ::GetFullPathNameA(path.c_str(), sizeof full, full, nullptr);
  return n > 0 && n < sizeof full ? std::string(full, n) : path;
}

/// The system's text for an error code and the code.
std::string SystemText(DWORD code) {
  char* text = nullptr;
  const DWORD n =
      ::FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, code, 0, reinterpret_cast<char*>(&text), 0, nullptr);
  std::string message = n != 0 && text != nullptr ? std::string(text, n) : std::string();
  if (text != nullptr) ::LocalFree(text);
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == '.')) {
    message.pop_back();
  }
  return (message.empty() ? std::string() : message + " ") + "(system error " + std::to_string(code) + ")";
}

int Failed(const std::string& what, DWORD code) {
  std::string hint;
  if (code == ERROR_ACCESS_DENIED) hint = ": run it from a Command Prompt opened with \"Run as administrator\"";
  PrintError(what + ": " + SystemText(code) + hint);
  return 1;
}

/// One argument as the C runtime splits a command line into arguments again: quoted when it
/// is empty or holds a blank or a quote, with the backslashes before a quote (or the closing
/// one) doubled. The service's command line is made of these, so that no option given at
/// installation reads as another when the service starts.
std::string Quoted(const std::string& arg) {
  if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos) return arg;
  std::string q = "\"";
  for (std::size_t i = 0;; ++i) {
    std::size_t backslashes = 0;
    for (; i < arg.size() && arg[i] == '\\'; ++i) ++backslashes;
    if (i == arg.size()) {
      q.append(backslashes * 2, '\\');
      break;
    }
    if (arg[i] == '"') {
      q.append(backslashes * 2 + 1, '\\');
    } else {
      q.append(backslashes, '\\');
    }
    q += arg[i];
  }
  return q + "\"";
}

/// The command line of the service: the options given with --install-service, without it, the
/// paths made absolute (a service starts in the system's folder), and a log file beside the
/// program unless the settings name one. Words are read as the table reads them, so that a value
/// is never taken for an option.
std::vector<std::string> ServiceOptions(const ServerSettings& s, const std::vector<std::string>& args,
                                        const std::string& defaultLog) {
  const auto absolute = [](const std::string& name, const std::string& value) {
    return name == "directory" || name == "config" || name == "log-file" ||
           (name == "driver" && value.find_first_of("\\/") != std::string::npos);
  };
  const auto takesValue = [](const std::string& name) {
    for (const ServerOption& row : ServerOptionTable()) {
      if (name == row.name) return row.value != nullptr;
    }
    return false;
  };
  std::vector<std::string> options;
  bool removed = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--install-service" && !removed) {
      removed = true;
      continue;
    }
    if (a.rfind("--", 0) != 0) {
      options.push_back(a);
      continue;
    }
    const auto eq = a.find('=');
    const std::string name = a.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
    if (eq != std::string::npos) {
      const std::string value = a.substr(eq + 1);
      options.push_back(absolute(name, value) ? a.substr(0, eq + 1) + FullPath(value) : a);
    } else if (takesValue(name) && i + 1 < args.size()) {
      options.push_back(a);
      ++i;
      options.push_back(absolute(name, args[i]) ? FullPath(args[i]) : args[i]);
    } else {
      options.push_back(a);
    }
  }
  if (!s.logFile) {
    options.push_back("--log-file");
    options.push_back(defaultLog);
  }
  return options;
}

struct Handle {
  SC_HANDLE h;
  explicit Handle(SC_HANDLE handle) : h(handle) {}
  ~Handle() {
    if (h != nullptr) ::CloseServiceHandle(h);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
};

int Install(const ServerSettings& s, const std::vector<std::string>& args) {
  const std::string program = ProgramPath();
  const std::vector<std::string> options = ServiceOptions(s, args, FolderOf(program) + "\\" + kLogName);
  // The log as the service will name it: its own option made absolute, or the configuration
  // file's as it is written there.
  std::string log;
  try {
    log = ParseServerOptions(options).logFile.value_or("");
  } catch (const UsageError& e) {
    PrintError(std::string(e.what()) + " (ccdlink-server --help)");
    return 2;
  }
  std::string command = Quoted(program) + " --service";
  for (const std::string& o : options) command += " " + Quoted(o);

  const Handle manager(::OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT | SC_MANAGER_CREATE_SERVICE));
  if (manager.h == nullptr) return Failed("cannot install the service", ::GetLastError());
  const Handle service(::CreateServiceA(manager.h, kServiceName, kDisplayName, SERVICE_ALL_ACCESS,
                                        SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START, SERVICE_ERROR_NORMAL,
                                        command.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr));
  if (service.h == nullptr) {
    const DWORD e = ::GetLastError();
    if (e == ERROR_SERVICE_EXISTS || e == ERROR_DUPLICATE_SERVICE_NAME) {
      PrintError(std::string("the service ") + kServiceName +
                 " is installed already: remove it first (ccdlink-server --remove-service)");
      return 1;
    }
    return Failed("cannot install the service", e);
  }
  SERVICE_DESCRIPTIONA description{const_cast<char*>(kDescription)};
  ::ChangeServiceConfig2A(service.h, SERVICE_CONFIG_DESCRIPTION, &description);
  // Started again when it has ended without stopping (a crash), not when it stopped on an error
  // of its own such as a missing driver, which would only repeat.
  SC_ACTION actions[] = {{SC_ACTION_RESTART, 10'000}, {SC_ACTION_RESTART, 60'000}, {SC_ACTION_RESTART, 60'000}};
  SERVICE_FAILURE_ACTIONSA failure{};
  failure.dwResetPeriod = 24 * 3600;
  failure.cActions = sizeof actions / sizeof actions[0];
  failure.lpsaActions = actions;
  ::ChangeServiceConfig2A(service.h, SERVICE_CONFIG_FAILURE_ACTIONS, &failure);

  std::cout << "installed the service " << kServiceName << ", which starts with Windows:\n  " << command << "\n"
            << "its log: " << log << "\n"
            << "start it now: sc start " << kServiceName << "\n";
  return 0;
}

int Remove() {
  const Handle manager(::OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT));
  if (manager.h == nullptr) return Failed("cannot remove the service", ::GetLastError());
  const Handle service(::OpenServiceA(manager.h, kServiceName, DELETE | SERVICE_QUERY_STATUS));
  if (service.h == nullptr) {
    const DWORD e = ::GetLastError();
    if (e == ERROR_SERVICE_DOES_NOT_EXIST) {
      PrintError(std::string("no service ") + kServiceName + " is installed");
      return 1;
    }
    return Failed("cannot remove the service", e);
  }
  SERVICE_STATUS status{};
  if (::QueryServiceStatus(service.h, &status) && status.dwCurrentState != SERVICE_STOPPED) {
    PrintError(std::string("the service ") + kServiceName + " is running: stop it first (sc stop " + kServiceName +
               "), which lets a cold sensor warm up");
    return 1;
  }
  if (!::DeleteService(service.h)) return Failed("cannot remove the service", ::GetLastError());
  std::cout << "removed the service " << kServiceName << "\n";
  return 0;
}

// ---- running under the service control manager ---------------------------------------------

/// What the service reports, and the beat that keeps a long stop (the warm-up) from looking hung.
class ServiceState {
 public:
  void Attach(SERVICE_STATUS_HANDLE handle) {
    std::lock_guard<std::mutex> lock(mutex_);
    handle_ = handle;
    status_.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  }

  void Report(DWORD state, int exitStatus = 0) {
    std::lock_guard<std::mutex> lock(mutex_);
    status_.dwCurrentState = state;
    status_.dwControlsAccepted = state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN : 0;
    status_.dwWin32ExitCode = exitStatus == 0 ? NO_ERROR : ERROR_SERVICE_SPECIFIC_ERROR;
    status_.dwServiceSpecificExitCode = static_cast<DWORD>(exitStatus);
    const bool pending = state == SERVICE_START_PENDING || state == SERVICE_STOP_PENDING;
    status_.dwCheckPoint = pending ? status_.dwCheckPoint + 1 : 0;
    status_.dwWaitHint = pending ? 10'000 : 0;
    if (handle_ != nullptr) ::SetServiceStatus(handle_, &status_);
    changed_.notify_all();
  }

  /// While the service stops, tells the manager every few seconds that it is still at it.
  void Beat() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (status_.dwCurrentState != SERVICE_STOPPED) {
      changed_.wait_for(lock, std::chrono::seconds(3));
      if (status_.dwCurrentState == SERVICE_STOP_PENDING && handle_ != nullptr) {
        ++status_.dwCheckPoint;
        ::SetServiceStatus(handle_, &status_);
      }
    }
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  SERVICE_STATUS_HANDLE handle_ = nullptr;
  SERVICE_STATUS status_{};
};

ServiceState gState;
std::vector<std::string> gOptions;
int gExitStatus = 0;

DWORD WINAPI OnControl(DWORD control, DWORD, void*, void*) {
  switch (control) {
    case SERVICE_CONTROL_STOP:
      gState.Report(SERVICE_STOP_PENDING);
      StopRequests::Request(StopRequest::ServiceStop);
      return NO_ERROR;
    case SERVICE_CONTROL_SHUTDOWN:
      gState.Report(SERVICE_STOP_PENDING);
      StopRequests::Request(StopRequest::ServiceShutdown);
      return NO_ERROR;
    case SERVICE_CONTROL_INTERROGATE: return NO_ERROR;
    default: return ERROR_CALL_NOT_IMPLEMENTED;
  }
}

/// The log file of the service's options: --log-file, or the configuration file's, or the one
/// beside the program when the options cannot be read.
std::string ServiceLog(const std::vector<std::string>& options) {
  try {
    if (const auto log = ParseServerOptions(options).logFile) return *log;
  } catch (const UsageError&) {
    for (std::size_t i = 0; i < options.size(); ++i) {
      if (options[i] == "--log-file" && i + 1 < options.size()) return options[i + 1];
      if (options[i].rfind("--log-file=", 0) == 0) return options[i].substr(11);
    }
  }
  return FolderOf(ProgramPath()) + "\\" + kLogName;
}

void WINAPI ServiceMain(DWORD, LPSTR*) {
  const SERVICE_STATUS_HANDLE handle = ::RegisterServiceCtrlHandlerExA(kServiceName, OnControl, nullptr);
  if (handle == nullptr) {
    gExitStatus = 1;
    return;
  }
  gState.Attach(handle);
  gState.Report(SERVICE_START_PENDING);
  // A service has no console: its lines go to its log file from the start, so that an error
  // in its options is read there too (the server opens the same file again once it has read
  // them).
  OpenLogFile(ServiceLog(gOptions));
  std::thread beat([] { gState.Beat(); });
  gState.Report(SERVICE_RUNNING);
  gExitStatus = RunServer(gOptions);
  CloseLogFile();
  gState.Report(SERVICE_STOPPED, gExitStatus);
  beat.join();
}

int RunAsService(std::vector<std::string> options) {
  gOptions = std::move(options);
  SERVICE_TABLE_ENTRYA table[] = {{const_cast<char*>(kServiceName), ServiceMain}, {nullptr, nullptr}};
  if (!::StartServiceCtrlDispatcherA(table)) {
    const DWORD e = ::GetLastError();
    if (e == ERROR_FAILED_SERVICE_CONTROLLER_CONNECT) {
      PrintError(std::string("--service is the installed service's own: start the service with sc start ") +
                 kServiceName + ", or serve here without --service");
      return 2;
    }
    return Failed("cannot run as a service", e);
  }
  return gExitStatus;
}

}  // namespace

std::optional<int> RunServiceCommandLine(const std::vector<std::string>& args) {
  if (!args.empty() && args[0] == "--service") return RunAsService({args.begin() + 1, args.end()});
  return std::nullopt;
}

int RunServiceCommand(const ServerSettings& s, const std::vector<std::string>& args) {
  return s.removeService ? Remove() : Install(s, args);
}

}  // namespace ccdlink::tools
