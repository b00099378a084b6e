#include "System.h"

#ifdef _WIN32
#include <direct.h>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <sys/mman.h>
#include <sys/stat.h>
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
  const StopRequest request =
      type == CTRL_C_EVENT || type == CTRL_BREAK_EVENT ? StopRequest::Interrupt : StopRequest::Close;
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

void WriteErrorNow(const char* text) {
  std::fputs(text, stderr);
  std::fflush(stderr);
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

bool (*gInterruptHandler)() = nullptr;

void OnInterruptSignal(int) {
  const int saved = errno;
  if (!gInterruptHandler()) {
    // The next one ends the program at once.
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(SIGINT, &dfl, nullptr);
    sigaction(SIGTERM, &dfl, nullptr);
  }
  errno = saved;
}

int Done(int rc) { return rc == 0 ? 0 : -1; }

}  // namespace

void CatchInterrupts(bool (*handler)()) {
  gInterruptHandler = handler;
  struct sigaction sa {};
  sa.sa_handler = OnInterruptSignal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
}

void WriteErrorNow(const char* text) {
  for (std::size_t left = std::strlen(text); left > 0;) {
    const ssize_t n = ::write(2, text, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text += n;
    left -= static_cast<std::size_t>(n);
  }
}

PathStatus StatusOf(const std::string& path) {
  PathStatus s;
  struct stat entry {};
  if (::lstat(path.c_str(), &entry) != 0) return s;
  s.exists = true;
  s.link = S_ISLNK(entry.st_mode);
  s.regular = S_ISREG(entry.st_mode);
  struct stat target {};
  s.resolves = ::stat(path.c_str(), &target) == 0;
  if (s.resolves) {
    s.folder = S_ISDIR(target.st_mode);
    // Made read-only on purpose, or not ours to write: either way not writable.
    s.writable = (target.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) != 0 && ::access(path.c_str(), W_OK) == 0;
    s.mode = target.st_mode & 07777;
  }
  return s;
}

long LongestName(const std::string& folder) {
  const long n = ::pathconf(folder.c_str(), _PC_NAME_MAX);
  return n > 0 ? n : NAME_MAX;
}

std::size_t LongestPath() { return PATH_MAX; }
unsigned long ProcessId() { return static_cast<unsigned long>(::getpid()); }

std::FILE* CreateNewFile(const std::string& path, unsigned permissions) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(permissions));
  if (fd < 0) return nullptr;
  std::FILE* file = ::fdopen(fd, "wb");
  if (file == nullptr) {
    const int err = errno;
    ::close(fd);
    errno = err;
  }
  return file;
}

int MakeFolder(const std::string& path) { return Done(::mkdir(path.c_str(), 0777)); }
int RemoveFile(const std::string& path) { return Done(::unlink(path.c_str())); }
int RemoveEmptyFolder(const std::string& path) { return Done(::rmdir(path.c_str())); }
int SetPermissions(const std::string& path, unsigned mode) {
  return Done(::chmod(path.c_str(), static_cast<mode_t>(mode)));
}

int SyncFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  const int rc = ::fsync(fd);
  const int err = errno;
  ::close(fd);
  errno = err;
  return Done(rc);
}

void SyncFolder(const std::string& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

int RenameReplacing(const std::string& from, const std::string& to) { return Done(::rename(from.c_str(), to.c_str())); }

int RenameNoReplace(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return -1;
  // A file system without the flag: a hard link cannot replace either.
  if (::link(from.c_str(), to.c_str()) != 0) return -1;
  ::unlink(from.c_str());
  return 0;
}

void* ReserveMemory(std::size_t bytes) {
  // Anonymous pages read as 0 and are committed on first write; NORESERVE keeps the system
  // from counting the whole size against its commit limit up front.
  void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  return p == MAP_FAILED ? nullptr : p;
}

void ReleaseMemory(void* memory, std::size_t bytes) noexcept { ::munmap(memory, bytes); }

double PhysicalMemory() {
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long pageSize = ::sysconf(_SC_PAGESIZE);
  return pages > 0 && pageSize > 0 ? static_cast<double>(pages) * static_cast<double>(pageSize) : 0;
}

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
