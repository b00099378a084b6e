#pragma once
// Clients of the web program for its tests: whole requests and replies (Boost.Beast), and raw
// connections that send what a misbehaving peer sends. Every wait is bounded.

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <cctype>
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace ccdlink::test {

struct WebReply {
  bool ok = false;  ///< a whole reply came
  int status = 0;
  std::map<std::string, std::string> headers;  ///< names in lower case
  std::string body;
  std::string Header(const std::string& name) const {
    const auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
  }
};

using WebHeaders = std::vector<std::pair<std::string, std::string>>;

/// Requests over one kept-alive connection, made again when the server has closed it.
class WebClient {
 public:
  WebClient(std::string host, int port, std::chrono::milliseconds limit = std::chrono::seconds(10))
      : host_(std::move(host)), port_(port), limit_(limit) {}

  WebReply Get(const std::string& target, const WebHeaders& headers = {}) { return Send("GET", target, "", headers); }
  WebReply Post(const std::string& target, const std::string& body, const WebHeaders& headers = {},
                const std::string& type = "application/json") {
    WebHeaders h = headers;
    h.emplace_back("Content-Type", type);
    return Send("POST", target, body, h);
  }
  /// Sent as is; a "Host" among the headers replaces the client's own.
  WebReply Send(const std::string& method, const std::string& target, const std::string& body,
                const WebHeaders& headers) {
    for (int attempt = 0; attempt < 2; ++attempt) {
      WebReply r = Once(method, target, body, headers);
      if (r.ok) return r;
      stream_.reset();  // a kept connection the server had closed: once more on a new one
    }
    return {};
  }
  /// The token given with every request from now on, as a page's script would send it.
  void Bearer(const std::string& token) { bearer_ = token; }

 private:
  WebReply Once(const std::string& method, const std::string& target, const std::string& body,
                const WebHeaders& headers) {
    namespace http = boost::beast::http;
    WebReply reply;
    boost::system::error_code ec;
    if (!stream_) {
      stream_.emplace(io_);
      stream_->expires_after(limit_);
      boost::asio::ip::tcp::resolver resolver(io_);
      const auto where = resolver.resolve(host_, std::to_string(port_), ec);
      if (ec) return reply;
      bool connected = false;
      stream_->async_connect(where, [&](boost::system::error_code e, auto) { connected = !e; });
      Run();
      if (!connected) return reply;
    }
    http::request<http::string_body> req{http::string_to_verb(method), target, 11};
    bool host = false;
    for (const auto& [n, v] : headers) {
      req.set(n, v);
      host = host || n == "Host";
    }
    if (!host) req.set(http::field::host, host_ + ":" + std::to_string(port_));
    if (!bearer_.empty()) req.set(http::field::authorization, "Bearer " + bearer_);
    req.body() = body;
    req.prepare_payload();
    bool written = false, read = false;
    stream_->expires_after(limit_);
    http::async_write(*stream_, req, [&](boost::system::error_code e, std::size_t) { written = !e; });
    Run();
    if (!written) return reply;
    http::response_parser<http::string_body> parser;
    parser.body_limit(1u << 30);
    stream_->expires_after(limit_);
    http::async_read(*stream_, buffer_, parser, [&](boost::system::error_code e, std::size_t) { read = !e; });
    Run();
    if (!read) return reply;
    auto res = parser.release();
    reply.ok = true;
    reply.status = static_cast<int>(res.result_int());
    for (const auto& f : res) {
      std::string name(f.name_string());
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      reply.headers[name] = std::string(f.value());
    }
    reply.body = std::move(res.body());
    if (!res.keep_alive()) stream_.reset();
    return reply;
  }
  void Run() {
    io_.restart();
    io_.run();
  }

  std::string host_;
  int port_;
  std::chrono::milliseconds limit_;
  std::string bearer_;
  boost::asio::io_context io_;
  std::optional<boost::beast::tcp_stream> stream_;
  boost::beast::flat_buffer buffer_;
};

/// A bare connection that sends bytes as given and reads what comes back, each step bounded.
class RawConnection {
 public:
  RawConnection(const std::string& host, int port, const std::string& from = "") : stream_(io_) {
    boost::system::error_code ec;
    stream_.socket().open(
        boost::asio::ip::make_address(host).is_v4() ? boost::asio::ip::tcp::v4() : boost::asio::ip::tcp::v6(), ec);
    // Another loopback address as the peer's: limits per address see another peer.
    if (!from.empty()) stream_.socket().bind({boost::asio::ip::make_address(from), 0}, ec);
    stream_.expires_after(std::chrono::seconds(10));
    stream_.async_connect({boost::asio::ip::make_address(host), static_cast<unsigned short>(port)},
                          [&](boost::system::error_code e) { connected_ = !e; });
    Run();
  }
  bool Connected() const { return connected_; }
  /// False when the bytes could not all be sent (the server has closed the connection).
  bool Send(const std::string& bytes, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    bool sent = false;
    stream_.expires_after(limit);
    boost::asio::async_write(stream_, boost::asio::buffer(bytes),
                             [&](boost::system::error_code e, std::size_t) { sent = !e; });
    Run();
    return sent;
  }
  /// Reads until `until` has come (returns all read so far), the connection ends or the time
  /// passes; `closed` tells whether it ended.
  std::string ReadUntil(const std::string& until, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (received_.find(until) == std::string::npos && !closed_) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      char piece[65536];
      std::size_t n = 0;
      boost::system::error_code ec;
      stream_.expires_after(left);
      stream_.async_read_some(boost::asio::buffer(piece), [&](boost::system::error_code e, std::size_t k) {
        ec = e;
        n = k;
      });
      Run();
      received_.append(piece, n);
      if (ec == boost::beast::error::timeout) break;
      if (ec) closed_ = true;
    }
    return received_;
  }
  /// Reads until the server closes the connection (true) or the time passes (false).
  bool ReadToClose(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    ReadUntil(std::string(1, '\0') + "never", limit);
    return closed_;
  }
  const std::string& Received() const { return received_; }

 private:
  void Run() {
    io_.restart();
    io_.run();
  }
  boost::asio::io_context io_;
  boost::beast::tcp_stream stream_;
  bool connected_ = false;
  bool closed_ = false;
  std::string received_;
};

}  // namespace ccdlink::test
