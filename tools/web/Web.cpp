#include "Web.h"

#include <chrono>
#include <iostream>
#include <thread>

#include "Options.h"
#include "WebAccess.h"
#include "WebCamera.h"
#include "WebEvents.h"
#include "WebServer.h"

namespace ccdlink::tools {

const char* kWebUsage = R"(usage: ccdlink [GLOBAL OPTIONS] web [--listen ADDR:PORT] [--token T] [--require-token]
                                  [--public-view]

Serves a page to watch and drive the camera from a browser: its state and temperature history,
the set point and cooler, exposures one at a time or live, spectra as line plots and images in
greyscale, and downloads of the last acquisition as FITS, CSV and PNG. Any number of pages may
be open at once and all see the same; this program alone talks to the camera server, as its
one client: while it runs, other ccdlink commands are turned away by the server. A lost
connection to the server is shown on the page and made again when the server is back.

  --listen ADDR:PORT   where to serve the page (default 127.0.0.1:8080; port 0 lets the system
                       choose; an IPv6 address in brackets, e.g. [::1]:8080)
  --token T            the token that the page asks for (default: a random one, made and
                       printed at start when one is needed)
  --require-token      ask for the token on a loopback address too
  --public-view        anyone who reaches the page may view it; controls need the token

On a loopback address (127.0.0.1, ::1, localhost) anyone on this computer may view and control.
On any other address everything needs the token unless --public-view lets anyone view. Open the
printed address, which carries the token; the page keeps it in a cookie. Ctrl-C stops serving.

Examples:
  ccdlink web
  ccdlink --host lab-pc web --listen 0.0.0.0:8080
  ccdlink web --listen 192.168.1.20:8080 --public-view
)";

namespace {

void CheckToken(const std::string& token) {
  if (token.empty() || token.size() > 256) throw UsageError("--token: give 1 to 256 characters");
  for (char c : token) {
    // Letters, digits and -._~ travel unchanged in an address, a header and a cookie.
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                       c == '.' || c == '_' || c == '~';
    if (!plain) throw UsageError("--token: use letters, digits and - . _ ~ only");
  }
}

}  // namespace

int RunWeb(const Endpoint& endpoint, const std::vector<std::string>& args, Cancellation& interrupt) {
  OptionSet o;
  o.Value("listen").Value("token").Flag("require-token").Flag("public-view");
  o.Parse(args);
  if (!o.Operands().empty()) throw UsageError("web takes no arguments, only options (see ccdlink web --help)");
  const ListenAddress listen = ParseListenAddress(o.Get("listen", "127.0.0.1:8080"));
  AccessRules rules;
  rules.loopback = listen.Loopback();
  rules.requireToken = o.Has("require-token");
  rules.publicView = o.Has("public-view");
  if (const auto t = o.Get("token")) {
    CheckToken(*t);
    rules.token = *t;
  } else if (rules.AnyTokenNeeded()) {
    rules.token = NewToken();
  }

  EventHub hub;
  WebCamera camera(endpoint, hub);
  WebServer server(camera, hub, rules);
  int port = 0;
  try {
    port = server.Bind(listen);
  } catch (const std::exception& e) {
    std::cerr << "ccdlink: " << e.what() << "\n";
    return 1;
  }
  const std::string url = "http://" + listen.UrlHost() + ":" + std::to_string(port) + "/";
  std::cout << "ccdlink web: the camera server at " << endpoint.host << ":" << endpoint.port << ", the page at " << url
            << "\n";
  if (rules.AnyTokenNeeded()) {
    std::cout << "open " << url << "?token=" << rules.token << "\n";
    if (rules.publicView) std::cout << "anyone who reaches " << url << " may view; controls need the token\n";
  } else {
    std::cout << "open " << url << "\n";
  }
  std::cout.flush();

  // Ctrl-C (or SIGTERM) ends the serving; nothing else needs this thread meanwhile.
  std::thread watch([&] {
    while (!interrupt.AnyRequest()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    hub.Close();
    server.Stop();
  });
  server.Serve();
  if (!interrupt.AnyRequest()) interrupt.Request();  // serving ended by itself: end the watch
  watch.join();
  camera.Shutdown();
  std::cout << "ccdlink web: stopped\n";
  return 0;
}

}  // namespace ccdlink::tools
