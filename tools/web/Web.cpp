/*
 * Runs the page's server from command line to shutdown. The options become a listen address and
 * access rules, the camera and the server are built on one shared event hub, and the port is bound
 * before any URL is printed. The calling thread then serves while a second thread polls for the
 * interrupt and ends the serving. The camera is shut down last, when both have finished.
 */
#include "Web.h"

#include <chrono>
#include <iostream>
#include <thread>

#include "Options.h"
#include "WebAccess.h"
#include "WebCamera.h"
#include "WebEvents.h"
#include "WebPlatform.h"
#include "WebServer.h"

namespace ccdlink::tools {

// Raw string: spaces and line breaks reach the user as typed. Its figures are copies: the default
// address is set in RunWeb and the token's length and characters in CheckToken, so a change there
// must be repeated here.
const char* kWebUsage = R"(usage: ccdlink [GLOBAL OPTIONS] web [--listen ADDR:PORT] [--token T] [--require-token]
                                  [--public-view] [--allowed-host NAME]...

Serves a page to watch and drive the camera from a browser: its state and temperature history,
the set point and cooler, exposures one at a time, live or as a series, spectra as line plots
and images with levels, colour maps, zoom and cross-sections, and downloads of the last
acquisition and of the last series as one file. Any number of pages may be open at once and all see the same; this program alone
talks to the camera server, as its one client: while it runs, other ccdlink commands are turned
away by the server. A lost connection to the server is shown on the page and made again when
the server is back.

  --listen ADDR:PORT   where to serve the page (default 127.0.0.1:8080; port 0 lets the system
                       choose; an IPv6 address in brackets, e.g. [::1]:8080; 0.0.0.0 or [::]
                       for every address of this computer)
  --token T            the token that the page asks for, 16 to 256 letters, digits and - . _ ~
                       (default: a random one, made and printed at start when one is needed)
  --require-token      ask for the token on a loopback address too
  --public-view        anyone who reaches the page may view it; controls need the token
  --allowed-host NAME  a further name that the page may be opened by (a DNS name of this
                       computer, or a proxy's); repeatable. The listen address, this
                       computer's own name and addresses, and localhost are always taken

On a loopback address (127.0.0.1, ::1, localhost) anyone on this computer may view and control.
On any other address everything needs the token unless --public-view lets anyone view. Open the
printed address, which carries the token; the page keeps it in a cookie. A request addressed to
any other name is refused, so that another web site cannot reach the page through the browser.
Ctrl-C stops serving.

Examples:
  ccdlink web
  ccdlink --host lab-pc web --listen 0.0.0.0:8080
  ccdlink web --listen 192.168.1.20:8080 --public-view --allowed-host lab-pc.example.org
)";

// The options are checked before the hub, camera and server exist, so a UsageError leaves nothing
// to undo. Returns 1 when the address cannot be bound and 0 after serving, also when serving ended
// without an interrupt.
int RunWeb(const Endpoint& endpoint, const std::vector<std::string>& args, Cancellation& interrupt) {
  OptionSet o;
  o.Value("listen").Value("token").Flag("require-token").Flag("public-view").Value("allowed-host", true);
  o.Parse(args);
  if (!o.Operands().empty()) throw UsageError("web takes no arguments, only options (see ccdlink web --help)");
  const ListenAddress listen = ParseListenAddress(o.Get("listen", "127.0.0.1:8080"));
  WebServerOptions options;
  // A reference into options: what is set through it reaches the server, so it must be complete
  // before the server is constructed.
  AccessRules& rules = options.rules;
  rules.loopback = listen.Loopback();
  rules.requireToken = o.Has("require-token");
  rules.publicView = o.Has("public-view");
  // The three rules above come first because they decide whether a token is needed. A given token
  // is checked even where none is needed.
  if (const auto t = o.Get("token")) {
    CheckToken(*t);
    rules.token = *t;
  } else if (rules.AnyTokenNeeded()) {
    rules.token = NewToken();
  }
  // Stored in the spelling that CheckAllowedHost returns, since HostNames looks names up by exact
  // comparison.
  for (const std::string& h : o.All("allowed-host")) options.allowedHosts.push_back(CheckAllowedHost(h));

  EventHub hub;
  WebCamera camera(endpoint, hub);
  WebServer server(camera, hub, options);
  int port = 0;
  try {
    // The URLs below use the port returned here, not listen.port, which is 0 when the system is to
    // choose.
    port = server.Bind(listen);
  } catch (const std::exception& e) {
    // The watch thread does not exist yet, so a plain return is enough; later, leaving without the
    // join would terminate the program.
    std::cerr << "ccdlink: " << e.what() << "\n";
    return 1;
  }
  // Built by appending: GCC 12 at -O3 warns falsely of a literal + a temporary string.
  const std::string suffix = std::string(":").append(std::to_string(port)).append("/");
  // Needs no URL escaping: CheckToken and NewToken yield only characters that a query takes as
  // they are.
  const std::string token = rules.AnyTokenNeeded() ? "?token=" + rules.token : "";
  std::cout << "ccdlink web: the camera server at " << endpoint.host << ":" << endpoint.port;
  if (listen.Everywhere()) {
    // Every address of the computer: the ones other computers can open, then this one's own.
    std::cout << ", the page on every address of this computer, port " << port << "\n";
    std::vector<std::string> urls;
    const std::string name = ComputerName();
    const bool v4only = listen.host.find(':') == std::string::npos;  // 0.0.0.0, not [::]
    for (const std::string& a : ComputerAddresses()) {
      const bool v6 = a.find(':') != std::string::npos;
      if (a.rfind("127.", 0) != 0 && a != "::1" && !(v6 && v4only)) urls.push_back("http://" + UrlHostOf(a) + suffix);
    }
    if (!name.empty()) urls.push_back("http://" + name + suffix);
    urls.push_back("http://localhost" + suffix);
    for (std::size_t i = 0; i < urls.size(); ++i) std::cout << (i == 0 ? "open " : "  or ") << urls[i] << token << "\n";
  } else {
    const std::string url = "http://" + listen.UrlHost() + suffix;
    std::cout << ", the page at " << url << "\n";
    std::cout << "open " << url << token << "\n";
  }
  if (rules.AnyTokenNeeded() && rules.publicView)
    std::cout << "anyone who reaches the page may view; controls need the token\n";
  // Serve blocks next; without the flush the URL could sit in the buffer when the output is a pipe
  // or a file.
  std::cout.flush();

  // Ctrl-C (or SIGTERM) ends the serving; nothing else needs this thread meanwhile.
  std::thread watch([&] {
    while (!interrupt.AnyRequest()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    hub.Close();
    server.Stop();
  });
  server.Serve();
  // Without this the loop in watch would not end and the join would hang. The thread notices
  // within about 100 ms and still calls Close and Stop, so both run on either path.
  if (!interrupt.AnyRequest()) interrupt.Request();  // serving ended by itself: end the watch
  watch.join();
  // By now neither Serve nor the watch thread is running.
  camera.Shutdown();
  std::cout << "ccdlink web: stopped\n";
  return 0;
}

}  // namespace ccdlink::tools
