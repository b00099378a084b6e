#pragma once
// What the tools need of the operating system, on POSIX systems and on Windows alike: requests
// to stop (Ctrl-C, SIGTERM, a console closed) and whether an output is a terminal.

#include <cstdio>
#include <functional>
#include <string>

namespace ccdlink::tools {

/// True when the stream goes to a terminal (a console window on Windows), where a line may be
/// redrawn in place.
bool IsTerminal(std::FILE* stream);

/// True when the program may create files in the folder.
bool CanWriteIn(const std::string& folder);

/// Why the program is asked to stop.
enum class StopRequest {
  Interrupt,  ///< Ctrl-C (or Ctrl-Break on Windows)
  Terminate,  ///< SIGTERM
  /// Windows: the console window is closing, the user logging off or the system shutting down.
  /// The system ends the program a few seconds after this, or once the handler has returned and
  /// Finish has been called, whichever comes first.
  Close,
};

/// "interrupt", "terminate" or "console closed".
const char* StopRequestName(StopRequest request);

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
};


}  // namespace ccdlink::tools
