// The tools' operating system on Windows: console control events, the CRT's and Win32's file
// functions, virtual memory.
#include <direct.h>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "System.h"

namespace ccdlink::tools {

const char* const kPathSeparators = "\\/";

namespace {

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

/// Hands a request to the watching object's handler, outside the lock that `lock` holds on
/// gStop.mutex (held again on return), or keeps it for the next object to watch.
void Hand(std::unique_lock<std::mutex>& lock, StopRequest request) {
  if (!gStop.handler) {
    gStop.waiting.push_back(request);
    return;
  }
  const auto handler = gStop.handler;
  ++gStop.running;
  lock.unlock();
  Deliver(handler, request);
  lock.lock();
  --gStop.running;
  gStop.changed.notify_all();
}

// Runs on a thread that the system starts for each console event.
BOOL WINAPI OnStopEvent(DWORD type) {
  const StopRequest request =
      type == CTRL_C_EVENT || type == CTRL_BREAK_EVENT ? StopRequest::Interrupt : StopRequest::Close;
  std::unique_lock<std::mutex> lock(gStop.mutex);
  if (!gStop.active) return FALSE;
  Hand(lock, request);
  // The system ends the program as soon as this returns: not before the program has stopped.
  if (request == StopRequest::Close) gStop.changed.wait_for(lock, kCloseGrace, [] { return !gStop.active; });
  return TRUE;
}

/// The handler of CatchInterrupts; none once it has asked to end the program at the next one.
std::atomic<bool (*)()> gInterruptHandler{nullptr};

// Runs on a thread that the system starts for each console event.
BOOL WINAPI OnInterruptEvent(DWORD type) {
  const auto handler = gInterruptHandler.load();
  if (handler == nullptr) return FALSE;  // the system's own handler ends the program
  if (!handler()) gInterruptHandler = nullptr;
  // The system ends the program as soon as the call for a closing console returns: the time
  // it grants goes to the program's own ending (abort, temporary files removed), which ends
  // the process first.
  if (type == CTRL_CLOSE_EVENT || type == CTRL_LOGOFF_EVENT || type == CTRL_SHUTDOWN_EVENT) {
    std::this_thread::sleep_for(kCloseGrace);
  }
  return TRUE;
}

/// errno for a system error code of the file functions.
int ErrnoOf(DWORD error) {
  switch (error) {
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: return EEXIST;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME: return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION: return EACCES;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return ENOSPC;
    case ERROR_FILENAME_EXCED_RANGE: return ENAMETOOLONG;
    case ERROR_NOT_SAME_DEVICE: return EXDEV;
    case ERROR_WRITE_PROTECT: return EROFS;
    default: return EIO;
  }
}

int Moved(BOOL ok) {
  if (ok) return 0;
  errno = ErrnoOf(::GetLastError());
  return -1;
}

}  // namespace

void CatchInterrupts(bool (*handler)()) {
  gInterruptHandler = handler;
  ::SetConsoleCtrlHandler(OnInterruptEvent, TRUE);
}

bool IsJournal(std::FILE*) { return false; }

// A Windows service reports its state through its control handler instead.
void NotifyServiceManager(const std::string&) {}

void WriteErrorNow(const char* text) {
  std::fputs(text, stderr);
  std::fflush(stderr);
}

bool DriverLibraryMissing(const std::string& library, const std::string&) {
  if (library.find_first_of(kPathSeparators) != std::string::npos) {
    return ::GetFileAttributesA(library.c_str()) == INVALID_FILE_ATTRIBUTES;
  }
  // The folders that the driver is loaded from by name: the program's and the system folder,
  // never the current folder or PATH.
  const auto in = [&library](const std::string& folder) {
    return !folder.empty() && ::GetFileAttributesA((folder + "\\" + library).c_str()) != INVALID_FILE_ATTRIBUTES;
  };
  char path[MAX_PATH * 4];
  const DWORD n = ::GetModuleFileNameA(nullptr, path, sizeof path);
  std::string program = n > 0 && n < sizeof path ? std::string(path, n) : std::string();
  const auto slash = program.find_last_of("\\/");
  program.resize(slash == std::string::npos ? 0 : slash);
  const UINT m = ::GetSystemDirectoryA(path, sizeof path);
  const std::string system = m > 0 && m < sizeof path ? std::string(path, m) : std::string();
  return !in(program) && !in(system);
}

PathStatus StatusOf(const std::string& path) {
  PathStatus s;
  const DWORD attributes = ::GetFileAttributesA(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return s;
  s.exists = true;
  s.link = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  s.folder = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  s.regular = !s.link && !s.folder && (attributes & FILE_ATTRIBUTE_DEVICE) == 0;
  // Opening what the path leads to tells whether a link resolves, and whether this user may
  // write a file (the access lists decide that); nothing is changed by it.
  const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS;  // folders open too
  s.resolves = true;
  if (s.link) {
    const HANDLE h = ::CreateFileA(path.c_str(), 0, share, nullptr, OPEN_EXISTING, flags, nullptr);
    s.resolves = h != INVALID_HANDLE_VALUE;
    if (h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
  }
  if (s.resolves && !s.folder && (attributes & FILE_ATTRIBUTE_READONLY) == 0) {
    const HANDLE h = ::CreateFileA(path.c_str(), GENERIC_WRITE, share, nullptr, OPEN_EXISTING, flags, nullptr);
    // A file that another program holds open is still ours to write once it lets go.
    s.writable = h != INVALID_HANDLE_VALUE || ::GetLastError() == ERROR_SHARING_VIOLATION;
    if (h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
  }
  return s;
}

// A file name is at most 255 characters on the file systems of Windows; a path through the
// system's functions for 8-bit texts at most MAX_PATH less its closing zero.
long LongestName(const std::string&) { return 255; }
std::size_t LongestPath() { return MAX_PATH; }
unsigned long ProcessId() { return ::GetCurrentProcessId(); }

void IgnoreFileSizeSignal() {}

bool ProcessRunning(unsigned long id) {
  const HANDLE process = ::OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(id));
  if (process == nullptr) return ::GetLastError() == ERROR_ACCESS_DENIED;
  const bool running = ::WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
  ::CloseHandle(process);
  return running;
}

std::FILE* CreateNewFile(const std::string& path, unsigned) {
  const int fd = ::_open(path.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
  if (fd < 0) return nullptr;
  std::FILE* file = ::_fdopen(fd, "wb");
  if (file == nullptr) {
    const int err = errno;
    ::_close(fd);
    errno = err;
  }
  return file;
}

int MakeFolder(const std::string& path) { return ::_mkdir(path.c_str()); }
int RemoveFile(const std::string& path) { return ::_unlink(path.c_str()); }
int RemoveEmptyFolder(const std::string& path) { return ::_rmdir(path.c_str()); }
int SetPermissions(const std::string&, unsigned) { return 0; }

int SyncFile(const std::string& path) {
  // The data reach the disk through a handle that may write (FlushFileBuffers needs one).
  const int fd = ::_open(path.c_str(), _O_WRONLY | _O_BINARY | _O_NOINHERIT);
  if (fd < 0) return -1;
  const int rc = ::_commit(fd);
  const int err = errno;
  ::_close(fd);
  errno = err;
  return rc;
}

// The renames are written through to the disk themselves (MOVEFILE_WRITE_THROUGH).
void SyncFolder(const std::string&) {}

int RenameReplacing(const std::string& from, const std::string& to) {
  return Moved(::MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH));
}

int RenameNoReplace(const std::string& from, const std::string& to) {
  return Moved(::MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH));
}

void* ReserveMemory(std::size_t bytes) {
  // Committed pages read as 0 and are given physical memory when first written.
  return ::VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
}

void ReleaseMemory(void* memory, std::size_t) noexcept { ::VirtualFree(memory, 0, MEM_RELEASE); }

void DiscardMemory(void* memory, std::size_t bytes) noexcept {
  // The pages stay committed and readable; the system may drop their contents instead of
  // keeping them in memory or writing them to the paging file.
  SYSTEM_INFO info{};
  ::GetSystemInfo(&info);
  const auto page = static_cast<std::uintptr_t>(info.dwPageSize);
  const auto from = (reinterpret_cast<std::uintptr_t>(memory) + page - 1) / page * page;
  const auto to = (reinterpret_cast<std::uintptr_t>(memory) + bytes) / page * page;
  if (to > from) ::VirtualAlloc(reinterpret_cast<void*>(from), to - from, MEM_RESET, PAGE_READWRITE);
}

double PhysicalMemory() {
  MEMORYSTATUSEX status{};
  status.dwLength = sizeof status;
  return ::GlobalMemoryStatusEx(&status) ? static_cast<double>(status.ullTotalPhys) : 0;
}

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
  }
  ::SetConsoleCtrlHandler(OnStopEvent, TRUE);
}

StopRequests::~StopRequests() { Finish(); }

// A request that comes before any object watches (a service stopped while the program starts)
// waits for the next one.
bool StopRequests::Request(StopRequest request) {
  std::unique_lock<std::mutex> lock(gStop.mutex);
  Hand(lock, request);
  return true;
}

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

}  // namespace ccdlink::tools
