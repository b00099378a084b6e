#include "System.h"

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Session.h"

namespace ccdlink::tools {

const char* StopRequestName(StopRequest request) {
  switch (request) {
    case StopRequest::Interrupt: return "interrupt";
    case StopRequest::Terminate: return "terminate";
    case StopRequest::Close: return "console closed";
  }
  return "stop";
}

#ifdef _WIN32

namespace {

/// The system's text for an error code, without its closing full stop and line break, and the
/// code.
std::string SystemMessage(DWORD code) {
  char* text = nullptr;
  const DWORD n = ::FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, code, 0, reinterpret_cast<char*>(&text), 0, nullptr);
  std::string message = n != 0 && text != nullptr ? std::string(text, n) : std::string();
  if (text != nullptr) ::LocalFree(text);
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' ' || message.back() == '.')) {
    message.pop_back();
  }
  return (message.empty() ? std::string() : message + " ") + "(system error " + std::to_string(code) + ")";
}

/// What the console handler shares with the StopRequests object. It outlives every object,
/// because the system may still run the handler on its own thread after an object is gone.
struct StopState {
  std::mutex mutex;
  std::condition_variable changed;
  bool active = false;
  std::function<void(StopRequest)> handler;
  std::vector<StopRequest> waiting;  ///< requests that came before Watch
  int running = 0;                   ///< handler calls under way
  std::mutex order;                  ///< one handler call at a time
};
StopState gStop;

/// The longest a close request keeps the system from ending the program (it allows about 5 s).
constexpr auto kCloseGrace = std::chrono::seconds(30);

void Deliver(const std::function<void(StopRequest)>& handler, StopRequest request) {
  std::lock_guard<std::mutex> one(gStop.order);
  handler(request);
}

// Runs on a thread that the system starts for each console event.
BOOL WINAPI OnStopEvent(DWORD type) {
  const StopRequest request = type == CTRL_C_EVENT || type == CTRL_BREAK_EVENT ? StopRequest::Interrupt : StopRequest::Close;
  std::unique_lock<std::mutex> lock(gStop.mutex);
  if (!gStop.active) return FALSE;
  if (!gStop.handler) {
    gStop.waiting.push_back(request);
  } else {
    const auto handler = gStop.handler;
    ++gStop.running;
    lock.unlock();
    Deliver(handler, request);
    lock.lock();
    --gStop.running;
    gStop.changed.notify_all();
  }
  // The system ends the program as soon as this returns: not before the program has stopped.
  if (request == StopRequest::Close) gStop.changed.wait_for(lock, kCloseGrace, [] { return !gStop.active; });
  return TRUE;
}

}  // namespace

bool IsTerminal(std::FILE* stream) {
  const auto handle = reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(stream)));
  DWORD mode = 0;
  return handle != INVALID_HANDLE_VALUE && ::GetConsoleMode(handle, &mode) != 0;
}

bool CanWriteIn(const std::string& folder) {
  // The folder's attributes do not tell whether this user may write there: a file that is
  // removed when closed does.
  std::string probe = folder;
  if (!probe.empty() && probe.back() != '\\' && probe.back() != '/') probe += '\\';
  probe += ".ccdlink-write-test-" + std::to_string(::GetCurrentProcessId());
  const HANDLE file = ::CreateFileA(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  ::CloseHandle(file);
  return true;
}

StopRequests::StopRequests() {
  {
    std::lock_guard<std::mutex> lock(gStop.mutex);
    gStop.active = true;
    gStop.handler = nullptr;
    gStop.waiting.clear();
  }
  ::SetConsoleCtrlHandler(OnStopEvent, TRUE);
}

StopRequests::~StopRequests() { Finish(); }

void StopRequests::Watch(std::function<void(StopRequest)> handler) {
  std::vector<StopRequest> waiting;
  {
    std::lock_guard<std::mutex> lock(gStop.mutex);
    gStop.handler = handler;
    waiting.swap(gStop.waiting);
  }
  for (const StopRequest r : waiting) Deliver(handler, r);
}

void StopRequests::Finish() {
  std::unique_lock<std::mutex> lock(gStop.mutex);
  if (!gStop.active) return;
  gStop.active = false;
  gStop.handler = nullptr;
  gStop.changed.notify_all();
  gStop.changed.wait(lock, [] { return gStop.running == 0; });
  lock.unlock();
  ::SetConsoleCtrlHandler(OnStopEvent, FALSE);
}

#else

namespace {

sigset_t gStopSignals;
std::thread gStopWatcher;

}  // namespace

bool IsTerminal(std::FILE* stream) { return ::isatty(::fileno(stream)) == 1; }

bool CanWriteIn(const std::string& folder) { return ::access(folder.c_str(), W_OK) == 0; }

// Ctrl-C and SIGTERM go to one thread that waits for them; SIGUSR1 ends that thread.
StopRequests::StopRequests() {
  sigemptyset(&gStopSignals);
  sigaddset(&gStopSignals, SIGINT);
  sigaddset(&gStopSignals, SIGTERM);
  sigaddset(&gStopSignals, SIGUSR1);
  pthread_sigmask(SIG_BLOCK, &gStopSignals, nullptr);
}

StopRequests::~StopRequests() { Finish(); }

void StopRequests::Watch(std::function<void(StopRequest)> handler) {
  gStopWatcher = std::thread([handler = std::move(handler)] {
    for (;;) {
      int sig = 0;
      if (sigwait(&gStopSignals, &sig) != 0 || sig == SIGUSR1) return;
      handler(sig == SIGINT ? StopRequest::Interrupt : StopRequest::Terminate);
    }
  });
}

void StopRequests::Finish() {
  if (!gStopWatcher.joinable()) return;
  pthread_kill(gStopWatcher.native_handle(), SIGUSR1);
  gStopWatcher.join();
}

#endif

}  // namespace ccdlink::tools
