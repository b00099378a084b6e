#include "WebServer.h"

#include <httplib.h>
#include <stdlib.h>

#include <atomic>
#include <bit>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <system_error>

#include "CsvWriter.h"
#include "FitsWriter.h"
#include "Options.h"
#include "PngWriter.h"
#include "WebAssets.h"
#include "WebRequests.h"

namespace ccdlink::tools {
namespace {

using Json = nlohmann::json;

static_assert(std::endian::native == std::endian::little, "the page reads the values as little-endian 32-bit integers");

constexpr auto kKeepAlive = std::chrono::seconds(15);  // a comment line on a quiet event stream
constexpr std::size_t kLargestControl = 64 * 1024;     // bytes of a control request's body
constexpr std::size_t kFrameChunk = 1 << 20;           // bytes handed to the socket at a time

void Reply(httplib::Response& res, int status, const Json& body) {
  res.status = status;
  res.set_header("Cache-Control", "no-store");
  res.set_content(body.dump(), "application/json");
}

void Refuse(httplib::Response& res, int status, const std::string& text) { Reply(res, status, {{"error", text}}); }

// The token that a request carries: an "Authorization: Bearer" header, the page's cookie, or a
// "token" parameter (as the printed address gives it).
std::string GivenToken(const httplib::Request& req, const std::string& cookieName) {
  const std::string auth = req.get_header_value("Authorization");
  if (auth.rfind("Bearer ", 0) == 0) return auth.substr(7);
  const std::string cookies = req.get_header_value("Cookie");
  std::size_t at = 0;
  while (at < cookies.size()) {
    const auto end = std::min(cookies.find(';', at), cookies.size());
    std::string item = cookies.substr(at, end - at);
    const auto first = item.find_first_not_of(' ');
    item = first == std::string::npos ? "" : item.substr(first);
    if (item.rfind(cookieName + "=", 0) == 0) return item.substr(cookieName.size() + 1);
    at = end + 1;
  }
  if (req.has_param("token")) return req.get_param_value("token");
  return {};
}

const EmbeddedFile* FindAsset(const std::string& name) {
  for (const EmbeddedFile& f : WebAssets()) {
    if (name == f.name) return &f;
  }
  return nullptr;
}

const char* kTokenPage = R"(<!doctype html>
<html lang="en"><head><meta charset="utf-8"><title>CcdLink: token needed</title>
<style>body{font:16px system-ui,sans-serif;margin:3em;color:#222}input{font:inherit;width:28em}</style></head>
<body><h1>This page needs its token</h1>
<p>ccdlink web printed an address with the token when it started; open that address, or enter the token here.</p>
<form method="get" action="/"><input name="token" autocomplete="off" autofocus> <button>Open</button></form>
</body></html>
)";

std::string ReadWhole(std::FILE* f) {
  std::string data;
  std::rewind(f);
  char buffer[65536];
  std::size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) data.append(buffer, n);
  if (std::ferror(f)) throw std::runtime_error("cannot read back the file made for the download");
  return data;
}

// The last acquisition as a file of one of the formats of `ccdlink acquire`, made by the same
// writers. FITS goes through a file in the program's own folder (CFITSIO writes to a path),
// the others through an anonymous temporary file.
std::string RenderDownload(const Frame& frame, const std::string& format, const std::filesystem::path& scratch,
                           std::vector<std::string>& warnings) {
  Cancellation never;
  if (format == "fits") {
    static std::atomic<unsigned> serial{0};
    const auto path = scratch / ("download-" + std::to_string(++serial) + ".fits");
    struct Remove {
      std::filesystem::path p;
      ~Remove() {
        std::error_code ec;
        std::filesystem::remove(p, ec);
      }
    } remove{path};
    WriteFits(frame, path.string(), never, warnings);
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::tmpfile(), &std::fclose);
  if (!f) throw std::runtime_error("cannot make a temporary file for the download");
  if (format == "csv")
    WriteCsv(frame, f.get(), never);
  else
    WritePng(frame, f.get(), never);
  if (std::fflush(f.get()) != 0) throw std::runtime_error("cannot write the file for the download");
  return ReadWhole(f.get());
}

}  // namespace

WebServer::WebServer(WebCamera& camera, EventHub& hub, AccessRules rules)
    : camera_(camera), hub_(hub), rules_(std::move(rules)), http_(std::make_unique<httplib::Server>()) {
  std::string pattern = (std::filesystem::temp_directory_path() / "ccdlink-web-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("cannot make a folder for downloads in " +
                             std::filesystem::temp_directory_path().string());
  }
  scratch_ = pattern;
  // Each event stream holds a thread for as long as its page is open.
  http_->new_task_queue = [] { return new httplib::ThreadPool(kMaxViewers + 16); };
  http_->set_payload_max_length(kLargestControl);
  // An idle connection kept open for a page's next request holds its thread until this runs
  // out, and stopping the program waits for that thread: one second keeps Ctrl-C prompt.
  http_->set_keep_alive_timeout(1);
  Routes();
}

WebServer::~WebServer() {
  Stop();
  std::error_code ec;
  std::filesystem::remove_all(scratch_, ec);
}

int WebServer::Bind(const ListenAddress& address) {
  cookieName_ = "ccdlink_token";
  int port = address.port;
  if (address.port == 0) {
    port = http_->bind_to_any_port(address.host);
    if (port < 0) throw std::runtime_error("cannot listen on " + address.UrlHost() + ":0");
  } else if (!http_->bind_to_port(address.host, address.port)) {
    throw std::runtime_error("cannot listen on " + address.UrlHost() + ":" + std::to_string(address.port) +
                             ": the address is in use or not of this computer");
  }
  // One cookie per port: browsers share cookies between the ports of a host.
  cookieName_ += '_';
  cookieName_ += std::to_string(port);
  return port;
}

void WebServer::Serve() { http_->listen_after_bind(); }

void WebServer::Stop() {
  if (http_) http_->stop();
}

void WebServer::Routes() {
  auto& s = *http_;

  // Whether the request may do what it needs; if not, the response says why.
  auto allowed = [this](const httplib::Request& req, httplib::Response& res, Need need) {
    if (rules_.Allows(need, GivenToken(req, cookieName_))) return true;
    Refuse(res, 401,
           need == Need::Control ? "controls need the token that ccdlink web printed"
                                 : "viewing needs the token that ccdlink web printed");
    return false;
  };

  s.Get("/", [this](const httplib::Request& req, httplib::Response& res) {
    const std::string given = GivenToken(req, cookieName_);
    if (req.has_param("token") && !rules_.token.empty() && TokensEqual(req.get_param_value("token"), rules_.token)) {
      // Into a cookie that only this site's requests carry, and out of the address bar.
      res.set_header("Set-Cookie", cookieName_ + "=" + rules_.token + "; Path=/; HttpOnly; SameSite=Strict");
      res.set_redirect("/", 303);
      return;
    }
    if (!rules_.Allows(Need::View, given)) {
      res.status = 401;
      res.set_content(kTokenPage, "text/html; charset=utf-8");
      return;
    }
    const EmbeddedFile* page = FindAsset("index.html");
    res.set_header("Cache-Control", "no-store");
    res.set_content(reinterpret_cast<const char*>(page->data), page->size, page->type);
  });

  s.Get(R"(/assets/([A-Za-z0-9._-]+))", [allowed](const httplib::Request& req, httplib::Response& res) {
    if (!allowed(req, res, Need::View)) return;
    const EmbeddedFile* f = FindAsset(req.matches[1]);
    if (!f || std::string(f->name) == "index.html") return Refuse(res, 404, "no such file");
    res.set_content(reinterpret_cast<const char*>(f->data), f->size, f->type);
  });

  s.Get("/api/state", [this, allowed](const httplib::Request& req, httplib::Response& res) {
    if (!allowed(req, res, Need::View)) return;
    Json j = camera_.Snapshot();
    j["access"] = {{"controlNeedsToken", rules_.TokenNeeded(Need::Control)},
                   {"controlAllowed", rules_.Allows(Need::Control, GivenToken(req, cookieName_))}};
    Reply(res, 200, j);
  });

  s.Get("/api/events", [this, allowed](const httplib::Request& req, httplib::Response& res) {
    if (!allowed(req, res, Need::View)) return;
    if (!hub_.Join(kMaxViewers)) return Refuse(res, 503, "too many pages are open at once");
    struct Stream {
      uint64_t cursor = 0;
      bool started = false;
    };
    auto stream = std::make_shared<Stream>();
    const bool control = rules_.Allows(Need::Control, GivenToken(req, cookieName_));
    res.set_header("Cache-Control", "no-store");
    res.set_header("X-Accel-Buffering", "no");
    res.set_chunked_content_provider(
        "text/event-stream",
        [this, stream, control](std::size_t, httplib::DataSink& sink) {
          auto snapshot = [&] {
            Json j = camera_.Snapshot();
            j["access"] = {{"controlNeedsToken", rules_.TokenNeeded(Need::Control)}, {"controlAllowed", control}};
            const std::string m = EventHub::Message("state", j.dump());
            return sink.write(m.data(), m.size());
          };
          if (!stream->started) {
            // Events from here on follow the snapshot; one that the snapshot already holds is
            // told again, which changes nothing on the page.
            stream->started = true;
            stream->cursor = hub_.Last();
            const std::string retry = "retry: 2000\n\n";
            return sink.write(retry.data(), retry.size()) && snapshot();
          }
          const auto batch =
              hub_.Wait(stream->cursor, std::chrono::duration_cast<std::chrono::milliseconds>(kKeepAlive));
          if (batch.closed) {
            sink.done();
            return true;
          }
          stream->cursor = batch.last;
          if (batch.missed) return snapshot();
          if (batch.messages.empty()) {
            const std::string ping = ": keep-alive\n\n";
            return sink.write(ping.data(), ping.size());
          }
          for (const auto& m : batch.messages) {
            if (!sink.write(m.data(), m.size())) return false;
          }
          return true;
        },
        [this](bool) { hub_.Leave(); });
  });

  s.Get("/api/frame", [this, allowed](const httplib::Request& req, httplib::Response& res) {
    if (!allowed(req, res, Need::View)) return;
    auto [number, frame] = camera_.LastResult();
    if (!frame) return Refuse(res, 404, "nothing has been acquired yet");
    res.set_header("Cache-Control", "no-store");
    res.set_header("X-Frame-Number", std::to_string(number));
    res.set_header("X-Frame-Width", std::to_string(frame->width));
    res.set_header("X-Frame-Height", std::to_string(frame->height));
    const std::size_t bytes = frame->values.size() * sizeof(int32_t);
    res.set_content_provider(
        bytes, "application/octet-stream",
        [frame = std::move(frame)](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
          const auto* data = reinterpret_cast<const char*>(frame->values.data());
          return sink.write(data + offset, std::min(length, kFrameChunk));
        });
  });

  s.Get(R"(/api/download/(fits|csv|png))", [this, allowed](const httplib::Request& req, httplib::Response& res) {
    if (!allowed(req, res, Need::View)) return;
    auto [number, frame] = camera_.LastResult();
    if (!frame) return Refuse(res, 404, "nothing has been acquired yet");
    const std::string format = req.matches[1];
    std::vector<std::string> warnings;
    try {
      std::string data = RenderDownload(*frame, format, scratch_, warnings);
      const char* type = format == "fits" ? "application/fits" : format == "csv" ? "text/csv" : "image/png";
      res.set_header("Content-Disposition",
                     "attachment; filename=\"ccdlink-" + std::to_string(number) + "." + format + "\"");
      res.set_header("Cache-Control", "no-store");
      res.set_content(std::move(data), type);
    } catch (const std::exception& e) {
      Refuse(res, 500, e.what());
    }
  });

  // Controls: JSON bodies only (a form on another site cannot send one without asking first),
  // from this page's own origin when the browser names one.
  auto control = [this, allowed](const std::string& path, std::function<void(const Json&)> run) {
    http_->Post(path, [allowed, run](const httplib::Request& req, httplib::Response& res) {
      if (!allowed(req, res, Need::Control)) return;
      const std::string origin = req.get_header_value("Origin");
      if (!origin.empty() && origin != "http://" + req.get_header_value("Host")) {
        return Refuse(res, 403, "controls are taken from this page's own address only");
      }
      if (req.get_header_value("Content-Type").rfind("application/json", 0) != 0) {
        return Refuse(res, 415, "a control is sent as application/json");
      }
      Json body = Json::parse(req.body, nullptr, false);
      if (body.is_discarded()) return Refuse(res, 400, "the request is not JSON");
      try {
        run(body);
        Reply(res, 200, {{"ok", true}});
      } catch (const UsageError& e) {
        Refuse(res, 400, e.what());
      } catch (const ControlRefused& e) {
        Refuse(res, e.Status(), e.what());
      }
    });
  };
  control("/api/setpoint", [this](const Json& b) { camera_.SetPoint(FieldText(b, "value")); });
  control("/api/cooler", [this](const Json& b) { camera_.Cooler(FieldBool(b, "on")); });
  control("/api/acquire", [this](const Json& b) {
    const bool live = b.is_object() && b.contains("live") ? FieldBool(b, "live") : false;
    camera_.Acquire(AcquireFromJson(b), live);
  });
  control("/api/stop", [this](const Json&) { camera_.Stop(); });
}

}  // namespace ccdlink::tools
