#pragma once
// The HTTP side of the web program: the page, the live events, the controls and the downloads.
// No path in a request ever names a file: the page's files are built in, and the downloads are
// made from the last acquisition under names of the program's own.

#include <filesystem>
#include <memory>
#include <string>

#include "WebAccess.h"
#include "WebCamera.h"
#include "WebEvents.h"

namespace httplib {
class Server;
}

namespace ccdlink::tools {

class WebServer {
 public:
  /// Viewers beyond this many at once are turned away with 503, so that the event streams,
  /// which each hold one of the server's threads, always leave threads for the rest.
  static constexpr std::size_t kMaxViewers = 64;

  WebServer(WebCamera& camera, EventHub& hub, AccessRules rules);
  ~WebServer();
  WebServer(const WebServer&) = delete;
  WebServer& operator=(const WebServer&) = delete;

  /// Listens on the address (port 0: one the system chooses); returns the port. Throws
  /// std::runtime_error when it cannot.
  int Bind(const ListenAddress& address);
  /// Answers requests until Stop.
  void Serve();
  /// Ends Serve; callable from any thread. Close the event hub first, so that event streams end.
  void Stop();

 private:
  void Routes();

  WebCamera& camera_;
  EventHub& hub_;
  AccessRules rules_;
  std::string cookieName_;
  std::filesystem::path scratch_;  ///< a folder of the program's own for FITS downloads
  std::unique_ptr<httplib::Server> http_;
};

}  // namespace ccdlink::tools
