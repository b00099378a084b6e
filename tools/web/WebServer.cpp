#include "WebServer.h"

#include <algorithm>
#include <chrono>
#include <functional>

#include "WebAssets.h"
#include "WebDownloads.h"
#include "WebPlatform.h"
#include "WebRequests.h"
#include "WebSeries.h"

namespace ccdlink::tools {
namespace {

using Json = nlohmann::json;

// The page's own policy: its scripts, styles and workers from this program only, no frames.
constexpr const char* kPagePolicy =
    "default-src 'self'; img-src 'self' data: blob:; object-src 'none'; base-uri 'none'; form-action 'self'; "
    "frame-ancestors 'none'";
constexpr const char* kTokenPagePolicy =
    "default-src 'none'; style-src 'unsafe-inline'; form-action 'self'; base-uri 'none'; frame-ancestors 'none'";

HttpResponse Reply(int status, const Json& body) {
  HttpResponse r;
  r.status = status;
  r.headers.emplace_back("Cache-Control", "no-store");
  r.body = body.dump();
  return r;
}

const EmbeddedFile* FindAsset(std::string_view name) {
  for (const EmbeddedFile& f : WebAssets()) {
    if (name == f.name) return &f;
  }
  return nullptr;
}

bool AssetName(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
           c == '-';
  });
}

// A Host header as it may be shown back: plain name characters only, else not at all.
std::string Shown(const std::string& host) {
  const bool plain = host.size() <= 100 && std::all_of(host.begin(), host.end(), [](char c) {
                       return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                              c == '-' || c == ':' || c == '[' || c == ']';
                     });
  return plain ? host : "another name";
}

const char* kTokenPage = R"(<!doctype html>
<html lang="en"><head><meta charset="utf-8"><title>CcdLink: token needed</title>
<style>body{font:16px system-ui,sans-serif;margin:3em;color:#222}input{font:inherit;width:28em}.bad{color:#b42318}</style></head>
<body><h1>This page needs its token</h1>
<p>ccdlink web printed an address with the token when it started; open that address, or enter the token here.</p>
<!--why-->
<form method="get" action="/"><input name="token" autocomplete="off" autofocus> <button>Open</button></form>
</body></html>
)";

HttpResponse TokenPage(int status, const std::string& why) {
  HttpResponse r;
  r.status = status;
  r.type = "text/html; charset=utf-8";
  r.headers = {{"Cache-Control", "no-store"}, {"Content-Security-Policy", kTokenPagePolicy}};
  r.body = kTokenPage;
  if (!why.empty()) r.body.replace(r.body.find("<!--why-->"), 10, "<p class=\"bad\">" + why + "</p>");
  return r;
}

// The events of the hub for one page: first the whole state, then what happens; the whole
// state again when the page has fallen behind what the hub keeps.
class HubFeed : public EventFeed {
 public:
  using StateOf = std::function<Json(uint64_t seq)>;
  HubFeed(EventHub& hub, StateOf state) : hub_(hub), state_(std::move(state)) {}
  std::string Next(bool& ended) override {
    if (!started_) {
      started_ = true;
      // Events from here on follow the snapshot; one that the snapshot already holds is told
      // again, which changes nothing on the page.
      cursor_ = hub_.Last();
      return "retry: 2000\n\n" + State(cursor_);
    }
    const EventHub::Batch batch = hub_.Wait(cursor_, std::chrono::milliseconds(0));
    if (batch.closed) {
      ended = true;
      return {};
    }
    cursor_ = batch.last;
    if (batch.missed) return State(cursor_);
    std::string all;
    for (const auto& m : batch.messages) all += m;
    return all;
  }

 private:
  std::string State(uint64_t seq) { return EventHub::Message("state", state_(seq).dump()); }
  EventHub& hub_;
  StateOf state_;
  uint64_t cursor_ = 0;
  bool started_ = false;
};

// What answers a download once its file is made: the file as an attachment named `name` with
// the format's extension, or the error that kept it from being made.
Downloads::Done Attachment(Respond respond, std::string name, std::string format) {
  return [respond = std::move(respond), name = std::move(name), format = std::move(format)](
             std::shared_ptr<const MadeFile> file, std::string error) {
    if (!file) return respond(ErrorResponse(500, error));
    HttpResponse r;
    r.type = DownloadType(format);
    r.headers = {{"Cache-Control", "no-store"},
                 {"Content-Disposition", "attachment; filename=\"" + name + "." + format + "\""}};
    r.source = FileBody(std::move(file));
    respond(std::move(r));
  };
}

}  // namespace

WebServer::WebServer(WebCamera& camera, EventHub& hub, WebServerOptions options)
    : camera_(camera), hub_(hub), rules_(std::move(options.rules)), allowed_(std::move(options.allowedHosts)) {
  options.limits.connections = RoomForConnections(options.limits.connections);
  downloads_ = std::make_unique<Downloads>();
  seriesDownloads_ = std::make_unique<Downloads>();
  series_ = std::make_unique<SeriesKeeper>(seriesDownloads_->Folder(), hub_, options.seriesWholeBytes);
  camera_.SeriesOutput(series_->SinkMaker());
  http_ = std::make_unique<HttpServer>(
      options.limits, [this](const HttpRequest& request, Respond respond) { Handle(request, respond); });
  hub_.Listen([http = http_.get()] { http->Wake(); });
}

WebServer::~WebServer() {
  camera_.SeriesOutput(nullptr);
  hub_.Listen(nullptr);
  Stop();
  downloads_->Stop();  // before the server that its answers go to
  seriesDownloads_->Stop();
  http_.reset();
  downloads_.reset();
  series_.reset();  // its values, before their folder
  seriesDownloads_.reset();
}

int WebServer::Bind(const ListenAddress& address) {
  const int port = http_->Bind(address.host, address.port);
  hosts_ = std::make_unique<HostNames>(address, allowed_, ComputerName(), ComputerAddresses());
  // One cookie per port: browsers share cookies between the ports of a host.
  cookieName_ = "ccdlink_token_" + std::to_string(port);
  return port;
}

void WebServer::Serve() { http_->Serve(); }

void WebServer::Stop() {
  if (http_) http_->Stop();
}

std::string WebServer::GivenToken(const HttpRequest& request) const {
  const std::string auth = request.Header("authorization");
  if (auth.rfind("Bearer ", 0) == 0) return auth.substr(7);
  const std::string cookies = request.Header("cookie");
  std::size_t at = 0;
  while (at < cookies.size()) {
    const auto end = std::min(cookies.find(';', at), cookies.size());
    std::string item = cookies.substr(at, end - at);
    const auto first = item.find_first_not_of(' ');
    item = first == std::string::npos ? "" : item.substr(first);
    if (item.rfind(cookieName_ + "=", 0) == 0) return item.substr(cookieName_.size() + 1);
    at = end + 1;
  }
  return request.Param("token").value_or("");
}

bool WebServer::Allowed(const HttpRequest& request, Need need, HttpResponse& refusal) {
  if (!rules_.TokenNeeded(need)) return true;
  const std::string given = GivenToken(request);
  const auto now = TokenThrottle::Clock::now();
  if (given.empty()) {
    refusal = ErrorResponse(401, need == Need::Control ? "controls need the token that ccdlink web printed"
                                                       : "viewing needs the token that ccdlink web printed");
    return false;
  }
  if (const auto wait = throttle_.Wait(request.peer, now); wait > TokenThrottle::Clock::duration::zero()) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(wait).count() + 1;
    refusal =
        ErrorResponse(429, "too many wrong tokens from this address: try again in " + std::to_string(seconds) + " s");
    refusal.headers.emplace_back("Retry-After", std::to_string(seconds));
    return false;
  }
  if (rules_.Allows(need, given)) return true;
  throttle_.Failed(request.peer, now);
  refusal = ErrorResponse(401, "the token is not the one that ccdlink web printed");
  return false;
}

Json WebServer::Access(bool control) const {
  return {{"controlNeedsToken", rules_.TokenNeeded(Need::Control)}, {"controlAllowed", control}};
}

Json WebServer::State(uint64_t seq, bool control) const {
  Json j = camera_.Snapshot();
  j["seq"] = seq;
  j["access"] = Access(control);
  j["downloads"] = DownloadFormats();
  j["lastSeries"] = series_->LastJson();
  return j;
}

void WebServer::Handle(const HttpRequest& request, Respond respond) {
  // A request addressed to a name that is not this page's: another site's, pointed here.
  const std::string host = request.Header("host");
  if (!hosts_ || !hosts_->Allows(host, request.local)) {
    HttpResponse r;
    r.status = 421;
    r.type = "text/plain; charset=utf-8";
    r.close = true;
    r.body = "ccdlink web answers to " + (hosts_ ? hosts_->Listed() : std::string("its own addresses")) +
             "; this request was addressed to " + (host.empty() ? std::string("no name") : Shown(host)) +
             ". To open the page by that name, start ccdlink web with --allowed-host NAME.\n";
    return respond(std::move(r));
  }
  const std::string& path = request.path;
  const bool get = request.method == "GET";
  if (path.rfind("/api/", 0) == 0 && path != "/api/state" && path != "/api/events" && path != "/api/frame" &&
      path.rfind("/api/download/", 0) != 0) {
    if (request.method != "POST") {
      HttpResponse r = ErrorResponse(405, "a control is sent with POST");
      r.headers.emplace_back("Allow", "POST");
      return respond(std::move(r));
    }
    return respond(Control(request));
  }
  if (!get) {
    HttpResponse r = ErrorResponse(405, "only GET is answered here");
    r.headers.emplace_back("Allow", "GET");
    return respond(std::move(r));
  }
  if (path == "/") return respond(Page(request));

  HttpResponse refusal;
  if (!Allowed(request, Need::View, refusal)) return respond(std::move(refusal));

  if (path.rfind("/assets/", 0) == 0) {
    const std::string name = path.substr(8);
    const EmbeddedFile* f = AssetName(name) && name != "index.html" ? FindAsset(name) : nullptr;
    if (!f) return respond(ErrorResponse(404, "no such file"));
    HttpResponse r;
    r.type = f->type;
    // A worker's script brings its own policy: the page's, so that it may read the events.
    r.headers = {{"Cache-Control", "no-cache"}, {"Content-Security-Policy", kPagePolicy}};
    r.body.assign(reinterpret_cast<const char*>(f->data), f->size);
    return respond(std::move(r));
  }
  if (path == "/api/state") {
    const bool control = rules_.TokenNeeded(Need::Control) ? Allowed(request, Need::Control, refusal) : true;
    const uint64_t seq = hub_.Last();  // before the state: what comes after it is told again
    return respond(Reply(200, State(seq, control)));
  }
  if (path == "/api/events") {
    const bool control = rules_.TokenNeeded(Need::Control) ? Allowed(request, Need::Control, refusal) : true;
    return respond(Events(request, control));
  }
  if (path == "/api/frame") {
    auto [number, frame] = camera_.LastResult();
    if (!frame) return respond(ErrorResponse(404, "nothing has been acquired yet"));
    HttpResponse r;
    r.type = "application/octet-stream";
    r.headers = {{"Cache-Control", "no-store"},
                 {"X-Frame-Number", std::to_string(number)},
                 {"X-Frame-Width", std::to_string(frame->width)},
                 {"X-Frame-Height", std::to_string(frame->height)}};
    r.source = FrameBody(std::move(frame));
    return respond(std::move(r));
  }
  if (path.rfind("/api/download/series/", 0) == 0) return SeriesDownload(path.substr(21), respond);
  if (path.rfind("/api/download/", 0) == 0) {
    const std::string format = path.substr(14);
    const auto& formats = DownloadFormats();
    if (std::find(formats.begin(), formats.end(), format) != formats.end()) return Download(request, format, respond);
    if (format == "fits" || format == "png") {
      return respond(ErrorResponse(404, "this build of ccdlink writes CSV files only"));
    }
    return respond(ErrorResponse(404, "no such download"));
  }
  respond(ErrorResponse(404, "no such page"));
}

HttpResponse WebServer::Page(const HttpRequest& request) {
  if (const auto token = request.Param("token"); token && rules_.AnyTokenNeeded()) {
    HttpResponse refusal;
    HttpRequest asked = request;
    asked.headers.clear();  // the address's token, not a cookie's
    const Need need = rules_.TokenNeeded(Need::View) ? Need::View : Need::Control;
    if (!Allowed(asked, need, refusal)) {
      return TokenPage(refusal.status, refusal.status == 429
                                           ? "Too many wrong tokens from this address: wait and try again."
                                           : "That is not the token that ccdlink web printed.");
    }
    // Into a cookie that only this site's requests carry, and out of the address bar.
    HttpResponse r;
    r.status = 303;
    r.type = "text/plain; charset=utf-8";
    r.headers = {{"Set-Cookie", cookieName_ + "=" + *token + "; Path=/; HttpOnly; SameSite=Strict"},
                 {"Location", "/"},
                 {"Cache-Control", "no-store"}};
    return r;
  }
  HttpResponse refusal;
  if (!Allowed(request, Need::View, refusal)) {
    return TokenPage(refusal.status,
                     refusal.status == 429 ? "Too many wrong tokens from this address: wait and try again." : "");
  }
  const EmbeddedFile* page = FindAsset("index.html");
  HttpResponse r;
  r.type = page->type;
  r.headers = {{"Cache-Control", "no-store"}, {"Content-Security-Policy", kPagePolicy}};
  r.body.assign(reinterpret_cast<const char*>(page->data), page->size);
  return r;
}

HttpResponse WebServer::Events(const HttpRequest& request, bool control) {
  // Only a request that carries the token counts among the token's streams.
  const bool token = control && rules_.TokenNeeded(Need::Control);
  const auto claim = http_->ClaimStream(request.connection, token);
  if (claim != PeerTable::Stream::Granted) {
    const int retry = http_->Limits().streamRetrySeconds;
    HttpResponse r = ErrorResponse(
        503, claim == PeerTable::Stream::AddressFull
                 ? "too many pages are open from this computer at once; this page tries again every " +
                       std::to_string(retry) + " s"
                 : "too many pages are open at once; this page tries again every " + std::to_string(retry) + " s");
    r.headers.emplace_back("Retry-After", std::to_string(retry));
    return r;
  }
  HttpResponse r;
  r.type = "text/event-stream";
  r.headers = {{"Cache-Control", "no-store"}, {"X-Accel-Buffering", "no"}};
  r.events = std::make_shared<HubFeed>(hub_, [this, control](uint64_t seq) { return State(seq, control); });
  return r;
}

void WebServer::Download(const HttpRequest&, const std::string& format, Respond respond) {
  auto [number, frame] = camera_.LastResult();
  if (!frame) return respond(ErrorResponse(404, "nothing has been acquired yet"));
  downloads_->Make(number, std::move(frame), format,
                   Attachment(std::move(respond), "ccdlink-" + std::to_string(number), format));
}

void WebServer::SeriesDownload(const std::string& format, Respond respond) {
  const auto& formats = DownloadFormats();
  if (std::find(formats.begin(), formats.end(), format) == formats.end()) {
    if (format == "fits" || format == "png") {
      return respond(ErrorResponse(404, "this build of ccdlink writes CSV files only"));
    }
    return respond(ErrorResponse(404, "no such download"));
  }
  std::shared_ptr<const KeptSeries> series = series_->Last();
  if (!series) return respond(ErrorResponse(404, "no series has been taken yet"));
  if (const std::string why = series->Refusal(format); !why.empty()) return respond(ErrorResponse(404, why));
  const uint64_t number = series->Number();
  // The file is made once from the series kept, whoever asks meanwhile.
  seriesDownloads_->Make(
      number, format,
      [series, format](const std::string& path, const Cancellation& cancel, std::vector<std::string>& warnings) {
        series->Write(format, path, cancel, warnings);
      },
      Attachment(std::move(respond), "ccdlink-series-" + std::to_string(number), format));
}

HttpResponse WebServer::Control(const HttpRequest& request) {
  // JSON bodies only (a form on another site cannot send one without asking first), from this
  // page's own origin when the browser names one.
  HttpResponse refusal;
  if (!Allowed(request, Need::Control, refusal)) return refusal;
  const std::string origin = request.Header("origin");
  if (!origin.empty() && origin != "http://" + request.Header("host")) {
    return ErrorResponse(403, "controls are taken from this page's own address only");
  }
  if (request.Header("content-type").rfind("application/json", 0) != 0) {
    return ErrorResponse(415, "a control is sent as application/json");
  }
  const Json body = Json::parse(request.body, nullptr, false);
  if (body.is_discarded()) return ErrorResponse(400, "the request is not JSON");
  const std::string& path = request.path;
  try {
    if (path == "/api/setpoint") {
      camera_.SetPoint(SetPointFromJson(body), request.peer);
    } else if (path == "/api/cooler") {
      camera_.Cooler(FieldBool(body, "on"), request.peer);
    } else if (path == "/api/acquire") {
      const AcquireCount count = CountFromJson(body);
      camera_.Acquire(AcquireFromJson(body), count);
    } else if (path == "/api/stop") {
      camera_.Stop();
    } else {
      return ErrorResponse(404, "no such control");
    }
  } catch (const FieldError& e) {
    return Reply(400, {{"error", e.what()}, {"field", e.Field()}});
  } catch (const UsageError& e) {
    return Reply(400, {{"error", e.what()}, {"field", path == "/api/setpoint" ? "value" : ""}});
  } catch (const ControlRefused& e) {
    return ErrorResponse(e.Status(), e.what());
  }
  return Reply(200, {{"ok", true}});
}

}  // namespace ccdlink::tools
