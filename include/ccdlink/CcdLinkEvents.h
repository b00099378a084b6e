#pragma once
/// The outgoing interface of a CcdLink object: five events, raised in the server role, and the
/// notices of either role.

#include <string>

namespace ccdlink {

/// Event numbers of the outgoing interface.
enum class EventNumber : int { Log = 1, Connected = 2, Disconnected = 3, Idle = 4, Busy = 5 };

/// The host's sink. Each handler runs to completion before the object goes on; handlers may
/// call back into the object, but must not start another exchange on it while one waits.
class CcdLinkEvents {
 public:
  virtual ~CcdLinkEvents() = default;
  /// The server's start message, then the name of each executed command.
  virtual void Log(std::string& Message) { (void)Message; }
  /// A client's data connection has been accepted.
  virtual void Connected() {}
  /// The server begins to wait for a request.
  virtual void Idle() {}
  /// A complete request is about to be executed.
  virtual void Busy() {}
  /// The server begins to wait for a client.
  virtual void Disconnected() {}
  /// An extension of the outgoing interface, with no event number: what a server did that the
  /// five events do not tell (replies dropped because their client had gone, a client cut off by
  /// a limit), or, in the client role, what a download found out about its server (that it
  /// answers one request at a time, so that PipelineDepth is not used on the connection; that it
  /// does not send bulk, so that BulkDownload is not), as a line for the host's log.
  virtual void Notice(const std::string& Message) { (void)Message; }
};

}  // namespace ccdlink
