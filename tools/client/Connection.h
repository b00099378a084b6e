#pragma once
// A client link to a server, watched so that a refused or closed connection is told apart
// from a slow one.

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

#include "Cancellation.h"
#include "Options.h"
#include "ccdlink/CcdLink.h"

namespace ccdlink::tools {

struct Endpoint {
  std::string host = "127.0.0.1";
  uint16_t port = kDefaultPort;
  int32_t connectTimeout = 5;   ///< seconds
  int32_t responseTimeout = 5;  ///< seconds
};

/// A failure to connect, with a message that names the host and port.
class ConnectError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/// A connected client link.
class ClientSession {
 public:
  /// Connects; throws ConnectError when the server cannot be reached within the time limit or
  /// refuses the connection, Interrupted when the wait is cancelled.
  ClientSession(const Endpoint& endpoint, const Cancellation& cancel);
  ~ClientSession();
  CcdLink& Link() { return *link_; }
  /// True once the server has closed the connection.
  bool ClosedByPeer() const;
  /// What to tell the user once the server has closed the connection.
  std::string ClosedText() const;
  /// True when an error raised by a call means the connection is gone or out of step, rather
  /// than the camera saying no: the server closed it, a reply did not come or was malformed,
  /// or the socket failed (socket errors carry the system's positive error numbers).
  bool Lost(const LinkError& error) const;

 private:
  class Watch;
  std::shared_ptr<Watch> watch_;
  std::unique_ptr<CcdLink> link_;
};

}  // namespace ccdlink::tools
