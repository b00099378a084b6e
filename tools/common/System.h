#pragma once
// What the tools need of the operating system, on POSIX systems and on Windows alike: requests
// to stop (Ctrl-C, SIGTERM, a console closed), whether an output is a terminal, the files of an
// acquisition and the memory for its values. SystemPosix.cpp and SystemWindows.cpp hold the
// two implementations; the build compiles the one for its system.

#include <cstddef>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>

namespace ccdlink::tools {

/// The characters that separate the folders of a path.
extern const char* const kPathSeparators;

/// True when the stream goes to a terminal (a console window on Windows), where a line may be
/// redrawn in place.
bool IsTerminal(std::FILE* stream);

/// True when the stream is the systemd journal, as systemd's $JOURNAL_STREAM names the standard
/// output and error of a service: the journal stamps each line with its own time and reads a
/// "<N>" at its start as the line's priority. Never on Windows.
bool IsJournal(std::FILE* stream);

/// True when the program may create files in the folder.
bool CanWriteIn(const std::string& folder);

/// Why the program is asked to stop, or to reopen its log.
enum class StopRequest {
  Interrupt,  ///< Ctrl-C (or Ctrl-Break on Windows)
  Terminate,  ///< SIGTERM
  /// SIGHUP (POSIX): not a stop; by custom a daemon reopens its log file, after log rotation
  /// has moved it away.
  Hangup,
  /// Windows: the console window is closing, the user logging off or the system shutting down.
  /// The system ends the program a few seconds after this, or once the handler has returned and
  /// Finish has been called, whichever comes first.
  Close,
  /// Windows: the service control manager stops the program's service.
  ServiceStop,
  /// Windows: the system shuts down while the program runs as a service: it leaves seconds.
  ServiceShutdown,
};

/// "interrupt", "terminate", "hangup", "console closed", "service stopped" or "system shutting
/// down".
const char* StopRequestName(StopRequest request);

/// True for the requests that leave no time to wait for anything (a warm-up).
bool LeavesNoTime(StopRequest request);

/// While it watches, requests to stop no longer end the process: each goes to the handler, one
/// at a time, on another thread than the program's. Make it before any other thread: on POSIX
/// systems a thread that already runs would still take the signals itself. A request that comes
/// before Watch waits for it. One object at a time in a process.
class StopRequests {
 public:
  StopRequests();
  ~StopRequests();
  StopRequests(const StopRequests&) = delete;
  StopRequests& operator=(const StopRequests&) = delete;

  /// Starts handing requests to the handler.
  void Watch(std::function<void(StopRequest)> handler);
  /// Ends the watching once a handler that runs has returned, before what it uses goes away.
  /// A later request is not handled; on Windows it ends the program.
  void Finish();

  /// Hands a request to the object that watches, as the system hands its own (the control
  /// handler of a Windows service asks so). On Windows a request before any object watches
  /// waits for the next one; on POSIX systems it is sent as its signal. False when it could
  /// not be handed on.
  static bool Request(StopRequest request);
};

/// For a program that handles Ctrl-C itself: from now on each Ctrl-C or SIGTERM (on Windows
/// Ctrl-C, Ctrl-Break or the console closing) calls the handler in place of ending the program,
/// for as long as the handler returns true; once it has returned false, the next one ends the
/// program as it would by default. On POSIX systems the handler runs as a signal handler (only
/// async-signal-safe calls); on Windows on a thread that the system starts, and a console that
/// closes still ends the program within seconds.
void CatchInterrupts(bool (*handler)());

/// Sends a state to the service manager that started the program, if it asked for one: on
/// Linux systemd's notification ("READY=1", "STATUS=...", "STOPPING=1",
/// "EXTEND_TIMEOUT_USEC=...") to the socket that $NOTIFY_SOCKET names. Nothing elsewhere, or
/// when no manager listens; a failure to send is passed over.
void NotifyServiceManager(const std::string& state);

/// A file that reaches the process's file size limit (ulimit -f) fails to be written, with
/// EFBIG, instead of ending the program: the other files and the data are kept.
void IgnoreFileSizeSignal();

/// Writes the text to the standard error at once, unbuffered; safe in a signal handler.
void WriteErrorNow(const char* text);

// Files. A call that returns int gives 0, or -1 with errno set (std::strerror tells why).

/// What is at a path.
struct PathStatus {
  bool exists = false;    ///< an entry of that name, a symbolic link to nothing too
  bool link = false;      ///< the entry is a symbolic link
  bool resolves = false;  ///< it leads to something that exists (itself when not a link)
  bool folder = false;    ///< what it leads to is a folder
  bool regular = false;   ///< the entry itself is a regular file
  /// What it leads to has its write permission set and may be written by this user.
  bool writable = false;
  /// The permission bits of what it leads to, for a file that replaces it; none on Windows,
  /// where a new file takes its permissions from its folder.
  std::optional<unsigned> mode;
};
PathStatus StatusOf(const std::string& path);

/// The longest file name the file system of a folder allows, in bytes.
long LongestName(const std::string& folder);
/// The longest path the system takes, in bytes.
std::size_t LongestPath();
/// This process's number, for names that no other process uses at the same time.
unsigned long ProcessId();
/// True while a process of that number runs (or may: one this user may not look at counts).
bool ProcessRunning(unsigned long id);

/// A new file opened for writing bytes as they are (no line-end translation). Fails with
/// EEXIST when anything is at the path. The permissions (POSIX, less the umask) are those given.
std::FILE* CreateNewFile(const std::string& path, unsigned permissions);
int MakeFolder(const std::string& path);
int RemoveFile(const std::string& path);
/// Removes a folder only when it is empty.
int RemoveEmptyFolder(const std::string& path);
/// The permission bits of a file (POSIX); nothing to do on Windows.
int SetPermissions(const std::string& path, unsigned mode);
/// Flushes a file's data to the disk.
int SyncFile(const std::string& path);
/// Flushes a folder's entries (the renames in it) to the disk, as far as the system allows.
void SyncFolder(const std::string& folder);
/// Renames a file over any file at the new path.
int RenameReplacing(const std::string& from, const std::string& to);
/// Renames a file, failing with EEXIST when anything is at the new path.
int RenameNoReplace(const std::string& from, const std::string& to);

/// True when the driver library itself is nowhere the system loader looks for it (not merely a
/// library that it needs), given the loader's reason for not loading it: a path names no file,
/// or a bare name is in none of the loader's folders (on Windows the program's and the system
/// folder, where the driver is loaded from by name).
bool DriverLibraryMissing(const std::string& library, const std::string& loaderReason);

// Memory.

/// Memory of a number of bytes that reads as 0, whose pages the system gives as they are first
/// written; null when it cannot be had.
void* ReserveMemory(std::size_t bytes);
void ReleaseMemory(void* memory, std::size_t bytes) noexcept;
/// Gives the whole pages within a part of such memory back to the system, once its values have
/// been written out and are no longer read. The part must not be read again.
void DiscardMemory(void* memory, std::size_t bytes) noexcept;
/// The memory this program may have, in bytes: the computer's physical memory, or the memory
/// limit of its control group where that is less; 0 when unknown.
double PhysicalMemory();

}  // namespace ccdlink::tools
