#pragma once
// The web program's answers: the page, the live events, the controls and the downloads, each
// checked for the name it is addressed to and for the token where the rules ask for it. No
// path in a request ever names a file: the page's files are built in, and the downloads are
// made from the last acquisition, or the last series (which the server keeps from the camera
// for that), under names of the program's own.

#include <memory>
#include <string>
#include <vector>

#include "WebAccess.h"
#include "WebCamera.h"
#include "WebEvents.h"
#include "WebHttp.h"
#include "WebLimits.h"

namespace ccdlink::tools {

class Downloads;
class SeriesKeeper;

struct WebServerOptions {
  AccessRules rules;
  /// Names given with --allowed-host, besides the listen address's own.
  std::vector<std::string> allowedHosts;
  WebLimits limits;
  /// The most of a series held whole in memory for its CSV or PNG file; 0: a quarter of the
  /// memory this program may have. FITS files are written from the disk, whatever the size.
  uint64_t seriesWholeBytes = 0;
};

class WebServer {
 public:
  WebServer(WebCamera& camera, EventHub& hub, WebServerOptions options);
  ~WebServer();
  WebServer(const WebServer&) = delete;
  WebServer& operator=(const WebServer&) = delete;

  /// Listens on the address (port 0: one the system chooses); returns the port. Throws
  /// std::runtime_error when it cannot.
  int Bind(const ListenAddress& address);
  /// Answers requests until Stop.
  void Serve();
  /// Ends Serve at once; callable from any thread.
  void Stop();

 private:
  void Handle(const HttpRequest& request, Respond respond);
  HttpResponse Page(const HttpRequest& request);
  HttpResponse Events(const HttpRequest& request, bool control);
  void Download(const HttpRequest& request, const std::string& format, Respond respond);
  void SeriesDownload(const std::string& format, Respond respond);
  /// Everything a page shows, holding at least what the events up to `seq` did.
  nlohmann::json State(uint64_t seq, bool control) const;
  HttpResponse Control(const HttpRequest& request);
  /// The token a request carries: an "Authorization: Bearer" header, the page's cookie, or a
  /// "token" parameter (as the printed address gives it); empty for none.
  std::string GivenToken(const HttpRequest& request) const;
  /// Whether a request may do what it needs; if not, the refusal to send. A wrong token counts
  /// against its address.
  bool Allowed(const HttpRequest& request, Need need, HttpResponse& refusal);
  nlohmann::json Access(bool control) const;

  WebCamera& camera_;
  EventHub& hub_;
  AccessRules rules_;
  std::vector<std::string> allowed_;
  std::unique_ptr<HostNames> hosts_;
  TokenThrottle throttle_;  ///< the server thread's
  std::string cookieName_ = "ccdlink_token";
  std::unique_ptr<Downloads> downloads_;
  std::unique_ptr<Downloads> seriesDownloads_;  ///< its folder holds the series' values too
  std::unique_ptr<SeriesKeeper> series_;
  std::unique_ptr<HttpServer> http_;
};

}  // namespace ccdlink::tools
