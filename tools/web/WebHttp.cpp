#include "WebHttp.h"

#include <algorithm>
#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/http/string_body.hpp>
#include <cctype>
#include <cstdio>
#include <stdexcept>
#include <unordered_map>
#include <unordered_set>

#include <nlohmann/json.hpp>

namespace ccdlink::tools {

namespace net = boost::asio;
namespace http = boost::beast::http;
using tcp = net::ip::tcp;
using ErrorCode = boost::system::error_code;

namespace {

bool SameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A part of a query as a form encodes it: %XX and + for a space.
std::string Decode(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out += ' ';
    } else if (s[i] == '%' && i + 2 < s.size() && HexDigit(s[i + 1]) >= 0 && HexDigit(s[i + 2]) >= 0) {
      out += static_cast<char>(HexDigit(s[i + 1]) * 16 + HexDigit(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// Headers that every answer carries: no framing by other sites, no guessing of types, no
// address (which may hold the token) passed on to another site, no reading by other origins.
const std::pair<const char*, const char*> kAlways[] = {
    {"X-Frame-Options", "DENY"},
    {"X-Content-Type-Options", "nosniff"},
    {"Referrer-Policy", "no-referrer"},
    {"Cross-Origin-Resource-Policy", "same-origin"},
    {"Cross-Origin-Opener-Policy", "same-origin"},
};

std::string Head(const HttpResponse& r, std::optional<uint64_t> length, bool chunked, bool close) {
  const auto reason = http::obsolete_reason(http::int_to_status(static_cast<unsigned>(r.status)));
  std::string h = "HTTP/1.1 " + std::to_string(r.status) + " " + std::string(reason.data(), reason.size()) + "\r\n";
  auto add = [&h](std::string_view name, std::string_view value) {
    h.append(name);
    h += ": ";
    // Values are the program's own; a line break would end the header all the same.
    for (char c : value) h += (c == '\r' || c == '\n') ? ' ' : c;
    h += "\r\n";
  };
  bool policy = false;
  for (const auto& [n, v] : r.headers) {
    add(n, v);
    policy = policy || SameName(n, "Content-Security-Policy");
  }
  if (!policy) add("Content-Security-Policy", "default-src 'none'; frame-ancestors 'none'");
  for (const auto& [n, v] : kAlways) add(n, v);
  add("Content-Type", r.type);
  if (length) add("Content-Length", std::to_string(*length));
  if (chunked) add("Transfer-Encoding", "chunked");
  if (close) add("Connection", "close");
  h += "\r\n";
  return h;
}

std::string Chunk(std::string_view data, bool last) {
  char size[24];
  std::snprintf(size, sizeof size, "%zx\r\n", data.size());
  std::string c;
  if (!data.empty()) {
    c = size;
    c.append(data);
    c += "\r\n";
  }
  if (last) c += "0\r\n\r\n";
  return c;
}

}  // namespace

std::string HttpRequest::Header(std::string_view name) const {
  for (const auto& [n, v] : headers) {
    if (SameName(n, name)) return v;
  }
  return {};
}

std::optional<std::string> HttpRequest::Param(std::string_view name) const {
  std::size_t at = 0;
  while (at <= query.size()) {
    const auto end = std::min(query.find('&', at), query.size());
    const std::string_view item = std::string_view(query).substr(at, end - at);
    const auto eq = item.find('=');
    if (Decode(item.substr(0, eq)) == name) return eq == std::string_view::npos ? "" : Decode(item.substr(eq + 1));
    at = end + 1;
  }
  return std::nullopt;
}

HttpResponse ErrorResponse(int status, const std::string& text) {
  HttpResponse r;
  r.status = status;
  r.headers.emplace_back("Cache-Control", "no-store");
  r.body = nlohmann::json{{"error", text}}.dump();
  return r;
}

class Connection;

struct HttpServer::Impl : std::enable_shared_from_this<HttpServer::Impl> {
  Impl(WebLimits l, HttpHandler h) : limits(l), handler(std::move(h)), peers(limits), acceptor(io), retry(io) {}

  void Accept();
  void Evict(uint64_t id);
  void WakeStreams();

  WebLimits limits;
  HttpHandler handler;
  PeerTable peers;
  net::io_context io;
  tcp::acceptor acceptor;
  net::steady_timer retry;  ///< accepting again after the system ran out of room
  uint64_t nextId = 0;
  std::unordered_map<uint64_t, std::weak_ptr<Connection>> connections;
  std::unordered_set<uint64_t> streams;
  std::atomic<bool> wakePending{false};
};

// One connection: reads a request within the limits, hands it to the handler, writes the
// answer, and again while the peer keeps the connection; or becomes an event stream.
class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(HttpServer::Impl& server, tcp::socket socket, uint64_t id, std::string remote, std::string local,
             std::string key)
      : server_(server),
        socket_(std::move(socket)),
        deadline_(server.io),
        idle_(server.io),
        buffer_(server.limits.headerBytes + server.limits.bodyBytes + 16 * 1024),
        id_(id),
        remote_(std::move(remote)),
        local_(std::move(local)),
        key_(std::move(key)) {}

  void Start() { Read(); }

  // Ends the connection now; safe to call more than once.
  void Close() {
    if (closed_) return;
    closed_ = true;
    deadline_.cancel();
    idle_.cancel();
    ErrorCode ignored;
    socket_.shutdown(tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
    server_.peers.Close(id_);
    server_.connections.erase(id_);
    server_.streams.erase(id_);
  }

  // The event stream looks for something to send.
  void Pump() {
    if (closed_ || writing_ || !feed_) return;
    bool ended = false;
    std::string next = feed_->Next(ended);
    if (next.empty() && !ended) {
      ArmKeepAlive();
      return;
    }
    Send(Chunk(next, ended), ended);
  }

 private:
  // Closes the connection when the time passes before Disarm or the next Arm. A wait that
  // had already run out when it was replaced is told apart by its generation.
  void Arm(std::chrono::milliseconds after) {
    const uint64_t generation = ++generation_;
    deadline_.expires_after(after);
    deadline_.async_wait([self = shared_from_this(), generation](ErrorCode ec) {
      if (!ec && generation == self->generation_) self->Close();
    });
  }
  void Disarm() {
    ++generation_;
    deadline_.cancel();
  }

  void Read() {
    parser_.emplace();
    parser_->header_limit(static_cast<std::uint32_t>(server_.limits.headerBytes));
    parser_->body_limit(static_cast<std::uint64_t>(server_.limits.bodyBytes));
    Arm(server_.limits.requestTime);
    http::async_read(socket_, buffer_, *parser_,
                     [self = shared_from_this()](ErrorCode ec, std::size_t) { self->OnRead(ec); });
  }

  void OnRead(ErrorCode ec) {
    if (closed_) return;
    Disarm();
    if (ec) {
      if (ec == http::error::header_limit || ec == http::error::buffer_overflow) {
        return Refuse(431, "the request's line and headers are longer than the " +
                               std::to_string(server_.limits.headerBytes / 1024) + " KiB taken");
      }
      if (ec == http::error::body_limit) {
        return Refuse(413,
                      "a request's body may be at most " + std::to_string(server_.limits.bodyBytes / 1024) + " KiB");
      }
      if (ec.category() == http::make_error_code(http::error::end_of_stream).category() &&
          ec != http::error::end_of_stream && ec != http::error::partial_message) {
        return Refuse(400, "the request is not HTTP as it should be");
      }
      return Close();  // the peer closed, the time ran out, or the socket failed
    }
    auto message = parser_->release();
    parser_.reset();
    keepAlive_ = message.keep_alive();
    if (!server_.peers.Busy(id_)) {
      return Refuse(503, "too many requests are being answered at once for this address; try again soon");
    }
    HttpRequest request;
    request.connection = id_;
    request.method = std::string(message.method_string());
    const std::string target(message.target());
    const auto q = target.find('?');
    request.path = target.substr(0, q);
    request.query = q == std::string::npos ? "" : target.substr(q + 1);
    for (const auto& field : message) {
      std::string name(field.name_string());
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      request.headers.emplace_back(std::move(name), std::string(field.value()));
    }
    request.body = std::move(message.body());
    request.remote = remote_;
    request.local = local_;
    request.peer = key_;

    // The answer holds the connection until it is given: nothing else may, while no read or
    // write of it is under way.
    auto answered = std::make_shared<std::atomic<bool>>(false);
    HttpServer::Impl* server = &server_;
    std::weak_ptr<HttpServer::Impl> life = server_.shared_from_this();
    Respond respond = [self = shared_from_this(), answered, server, life](HttpResponse r) {
      if (answered->exchange(true)) return;
      auto run = [self, r = std::move(r)]() mutable { self->Answer(std::move(r)); };
      const auto alive = life.lock();
      if (!alive) return;
      if (server->io.get_executor().running_in_this_thread())
        run();
      else
        net::post(server->io, std::move(run));
    };
    try {
      server_.handler(request, respond);
    } catch (const std::exception& e) {
      respond(ErrorResponse(500, e.what()));
    }
  }

  // An answer of the server's own to a request it will not hand on; the connection then closes.
  void Refuse(int status, const std::string& text) {
    keepAlive_ = false;
    Answer(ErrorResponse(status, text));
  }

  void Answer(HttpResponse r) {
    if (closed_) return;
    const bool close = r.close || !keepAlive_;
    if (r.events) {
      feed_ = std::move(r.events);
      server_.streams.insert(id_);
      WatchForClose();
      Send(Head(r, std::nullopt, true, false), false);
      return;
    }
    if (r.source) {
      source_ = std::move(r.source);
      sent_ = 0;
      scratch_.resize(server_.limits.pieceBytes);
      Send(Head(r, source_->Size(), false, close), close, true);
      return;
    }
    std::string all = Head(r, r.body.size(), false, close);
    all += r.body;
    Send(std::move(all), close);
  }

  // Writes bytes; then ends the connection (`last`), goes on with the body source (`body`),
  // the event stream, or reads the next request.
  void Send(std::string bytes, bool last, bool body = false) {
    out_ = std::move(bytes);
    WriteOut(net::buffer(out_), last, body);
  }

  void WriteOut(net::const_buffer data, bool last, bool body) {
    writing_ = true;
    idle_.cancel();
    Arm(server_.limits.writeStall);
    net::async_write(socket_, data, [self = shared_from_this(), last, body](ErrorCode ec, std::size_t) {
      self->writing_ = false;
      if (self->closed_) return;
      self->Disarm();
      if (ec) return self->Close();
      if (body) return self->NextPiece(last);
      if (last) return self->Close();
      if (self->feed_) return self->Pump();
      self->server_.peers.Waiting(self->id_);
      self->Read();
    });
  }

  void NextPiece(bool last) {
    if (sent_ >= source_->Size()) {
      source_.reset();
      scratch_.clear();
      scratch_.shrink_to_fit();
      if (last) return Close();
      server_.peers.Waiting(id_);
      return Read();
    }
    std::span<const char> piece;
    try {
      const auto left = source_->Size() - sent_;
      piece = source_->Piece(sent_, std::span<char>(scratch_.data(), std::min<uint64_t>(scratch_.size(), left)));
    } catch (const std::exception&) {
      return Close();  // the length is promised: a body cut short can only end with the connection
    }
    if (piece.empty()) return Close();
    sent_ += piece.size();
    WriteOut(net::buffer(piece.data(), piece.size()), last, true);
  }

  void ArmKeepAlive() {
    idle_.expires_after(server_.limits.keepAlive);
    idle_.async_wait([self = shared_from_this()](ErrorCode ec) {
      if (ec || self->closed_ || self->writing_) return;
      self->Send(Chunk(": keep-alive\n\n", false), false);
    });
  }

  // A stream's peer sends nothing more; its leaving is seen at once, not at the next write, so
  // that its stream is free for the page that replaces it.
  void WatchForClose() {
    socket_.async_read_some(net::buffer(drain_), [self = shared_from_this()](ErrorCode ec, std::size_t) {
      if (self->closed_) return;
      if (ec) return self->Close();
      self->WatchForClose();
    });
  }

  HttpServer::Impl& server_;
  tcp::socket socket_;
  net::steady_timer deadline_;  ///< the request's time limit, or a write's
  net::steady_timer idle_;      ///< an event stream's keep-alive
  boost::beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  uint64_t id_;
  std::string remote_, local_, key_;
  uint64_t generation_ = 0;
  bool closed_ = false;
  bool writing_ = false;
  bool keepAlive_ = true;
  std::string out_;
  std::shared_ptr<BodySource> source_;
  uint64_t sent_ = 0;
  std::vector<char> scratch_;
  std::shared_ptr<EventFeed> feed_;
  char drain_[256];
};

void HttpServer::Impl::Evict(uint64_t id) {
  const auto it = connections.find(id);
  if (it == connections.end()) return;
  if (auto c = it->second.lock())
    c->Close();
  else
    connections.erase(it);
}

void HttpServer::Impl::Accept() {
  // The Impl owns the io_context, whose handlers die with it: they hold it by pointer.
  acceptor.async_accept([self = this](ErrorCode ec, tcp::socket socket) {
    if (!self->acceptor.is_open()) return;
    if (ec) {
      // Out of sockets or memory for a moment: try again shortly instead of spinning.
      self->retry.expires_after(std::chrono::milliseconds(100));
      self->retry.async_wait([self](ErrorCode e) {
        if (!e) self->Accept();
      });
      return;
    }
    ErrorCode e1, e2;
    const auto remote = socket.remote_endpoint(e1);
    const auto local = socket.local_endpoint(e2);
    if (!e1 && !e2) {
      socket.set_option(tcp::no_delay(true), e1);
      const std::string address = remote.address().to_string();
      const std::string key = PeerKey(address);
      const uint64_t id = ++self->nextId;
      const PeerTable::Admission admission = self->peers.Open(id, key);
      for (uint64_t old : admission.evicted) self->Evict(old);
      if (admission.accepted) {
        auto c = std::make_shared<Connection>(*self, std::move(socket), id, address, local.address().to_string(), key);
        self->connections[id] = c;
        c->Start();
      }
    }
    self->Accept();
  });
}

void HttpServer::Impl::WakeStreams() {
  wakePending = false;
  std::vector<std::shared_ptr<Connection>> live;
  for (uint64_t id : streams) {
    const auto it = connections.find(id);
    if (it != connections.end()) {
      if (auto c = it->second.lock()) live.push_back(std::move(c));
    }
  }
  for (auto& c : live) c->Pump();
}

HttpServer::HttpServer(WebLimits limits, HttpHandler handler)
    : impl_(std::make_shared<Impl>(limits, std::move(handler))) {}

HttpServer::~HttpServer() {
  Stop();
  // Connections hold the Impl by reference: close them before it goes.
  std::vector<std::shared_ptr<Connection>> open;
  for (auto& [id, weak] : impl_->connections) {
    if (auto c = weak.lock()) open.push_back(std::move(c));
  }
  for (auto& c : open) c->Close();
}

int HttpServer::Bind(const std::string& host, uint16_t port) {
  ErrorCode ec;
  tcp::resolver resolver(impl_->io);
  const auto results = resolver.resolve(host, std::to_string(port), tcp::resolver::passive, ec);
  if (ec || results.empty()) {
    throw std::runtime_error("cannot listen on " + host + ": " + (ec ? ec.message() : "no address of that name"));
  }
  const tcp::endpoint where = results.begin()->endpoint();
  tcp::acceptor& a = impl_->acceptor;
  a.open(where.protocol(), ec);
  if (!ec && where.address().is_v6() && where.address().is_unspecified()) {
    a.set_option(net::ip::v6_only(false), ec);  // [::] takes IPv4 connections as well
    ec.clear();
  }
#ifndef _WIN32
  // On Windows this option would let another program take the port as well.
  if (!ec) a.set_option(net::socket_base::reuse_address(true), ec);
#endif
  if (!ec) a.bind(where, ec);
  if (!ec) a.listen(net::socket_base::max_listen_connections, ec);
  if (ec) {
    ErrorCode ignored;
    a.close(ignored);
    const std::string shown =
        where.address().is_v6() ? "[" + where.address().to_string() + "]" : where.address().to_string();
    throw std::runtime_error("cannot listen on " + shown + ":" + std::to_string(port) + ": " + ec.message());
  }
  return a.local_endpoint().port();
}

void HttpServer::Serve() {
  impl_->Accept();
  impl_->io.run();
}

void HttpServer::Stop() { impl_->io.stop(); }

void HttpServer::Wake() {
  if (impl_->wakePending.exchange(true)) return;
  std::weak_ptr<Impl> weak = impl_;
  net::post(impl_->io, [weak] {
    if (auto i = weak.lock()) i->WakeStreams();
  });
}

PeerTable::Stream HttpServer::ClaimStream(uint64_t connection, bool token) {
  return impl_->peers.ClaimStream(connection, token);
}

const WebLimits& HttpServer::Limits() const { return impl_->limits; }

}  // namespace ccdlink::tools
