// The tools' operating system on POSIX systems: signals, file descriptors, mmap, the service manager's socket.
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "System.h"

namespace ccdlink::tools {

const char* const kPathSeparators = "/";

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

bool DriverLibraryMissing(const std::string& library, const std::string& loaderReason) {
  if (library.find('/') != std::string::npos) {
    struct stat st {};
    return ::stat(library.c_str(), &st) != 0 && errno == ENOENT;
  }
  // dlopen searches its folders itself; its reason names the library it could not find first,
  // which the platform layer leaves out for the library asked for.
  return loaderReason == "cannot open shared object file: No such file or directory";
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

void IgnoreFileSizeSignal() { ::signal(SIGXFSZ, SIG_IGN); }

bool ProcessRunning(unsigned long id) {
  const auto pid = static_cast<pid_t>(id);
  if (pid <= 0 || static_cast<unsigned long>(pid) != id) return false;
  return ::kill(pid, 0) == 0 || errno == EPERM;
}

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

void DiscardMemory(void* memory, std::size_t bytes) noexcept {
  // Private anonymous pages given back read as 0 again.
  const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const auto from = (reinterpret_cast<std::uintptr_t>(memory) + page - 1) / page * page;
  const auto to = (reinterpret_cast<std::uintptr_t>(memory) + bytes) / page * page;
  if (to > from) ::madvise(reinterpret_cast<void*>(from), to - from, MADV_DONTNEED);
}

namespace {

// The memory limit of this process's control group, if it has one: a program in a container
// or a service with a memory limit has that much, whatever the computer has. cgroup v2 has one
// hierarchy ("0::/path", memory.max), v1 one per controller ("N:memory:/path",
// memory.limit_in_bytes, a huge number for none).
double GroupMemoryLimit() {
  std::ifstream groups("/proc/self/cgroup");
  std::string line;
  double limit = 0;
  auto read = [&](const std::string& file) {
    std::ifstream in(file);
    std::string text;
    if (!(in >> text) || text == "max") return;
    try {
      const double value = std::stod(text);
      if (value > 0 && value < 1e18 && (limit == 0 || value < limit)) limit = value;
    } catch (const std::exception&) {
    }
  };
  while (std::getline(groups, line)) {
    if (line.rfind("0::", 0) == 0) read("/sys/fs/cgroup" + line.substr(3) + "/memory.max");
    const auto v1 = line.find(":memory:");
    if (v1 != std::string::npos) read("/sys/fs/cgroup/memory" + line.substr(v1 + 8) + "/memory.limit_in_bytes");
  }
  return limit;
}

}  // namespace

double PhysicalMemory() {
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long pageSize = ::sysconf(_SC_PAGESIZE);
  double memory = pages > 0 && pageSize > 0 ? static_cast<double>(pages) * static_cast<double>(pageSize) : 0;
  const double group = GroupMemoryLimit();
  if (group > 0 && (memory == 0 || group < memory)) memory = group;
  return memory;
}

bool IsTerminal(std::FILE* stream) { return ::isatty(::fileno(stream)) == 1; }

bool CanWriteIn(const std::string& folder) { return ::access(folder.c_str(), W_OK) == 0; }

bool IsJournal(std::FILE* stream) {
  const char* names = std::getenv("JOURNAL_STREAM");
  unsigned long long device = 0, inode = 0;
  if (names == nullptr || std::sscanf(names, "%llu:%llu", &device, &inode) != 2) return false;
  struct stat st {};
  return ::fstat(::fileno(stream), &st) == 0 && st.st_dev == device && st.st_ino == inode;
}

void NotifyServiceManager(const std::string& state) {
  const char* path = std::getenv("NOTIFY_SOCKET");
  if (path == nullptr || (path[0] != '/' && path[0] != '@')) return;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::size_t length = std::strlen(path);
  if (length >= sizeof address.sun_path) return;
  std::memcpy(address.sun_path, path, length);
  if (path[0] == '@') address.sun_path[0] = '\0';  // a name in the abstract namespace
  const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  const auto size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + length);
  // Never waits: a manager that does not read its socket must not hold the server up.
  ::sendto(fd, state.data(), state.size(), MSG_NOSIGNAL | MSG_DONTWAIT, reinterpret_cast<const sockaddr*>(&address),
           size);
  ::close(fd);
}

// Ctrl-C, SIGTERM and SIGHUP go to one thread that waits for them; SIGUSR1 ends that thread.
StopRequests::StopRequests() {
  sigemptyset(&gStopSignals);
  sigaddset(&gStopSignals, SIGINT);
  sigaddset(&gStopSignals, SIGTERM);
  sigaddset(&gStopSignals, SIGHUP);
  sigaddset(&gStopSignals, SIGUSR1);
  pthread_sigmask(SIG_BLOCK, &gStopSignals, nullptr);
}

StopRequests::~StopRequests() { Finish(); }

// The watcher takes a request as the signal that the system would send for it.
bool StopRequests::Request(StopRequest request) {
  if (!gStopWatcher.joinable()) return false;
  const int sig = request == StopRequest::Interrupt ? SIGINT : request == StopRequest::Hangup ? SIGHUP : SIGTERM;
  return ::kill(::getpid(), sig) == 0;
}

void StopRequests::Watch(std::function<void(StopRequest)> handler) {
  gStopWatcher = std::thread([handler = std::move(handler)] {
    for (;;) {
      int sig = 0;
      if (sigwait(&gStopSignals, &sig) != 0 || sig == SIGUSR1) return;
      handler(sig == SIGINT    ? StopRequest::Interrupt
              : sig == SIGHUP  ? StopRequest::Hangup
                               : StopRequest::Terminate);
    }
  });
}

void StopRequests::Finish() {
  if (!gStopWatcher.joinable()) return;
  pthread_kill(gStopWatcher.native_handle(), SIGUSR1);
  gStopWatcher.join();
}

}  // namespace ccdlink::tools
