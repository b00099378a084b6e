#pragma once
// The HTTP side of the web program: connections, their requests and answers, on one thread that
// never blocks, with every limit of WebLimits applied before a request reaches the handler.
// The requests are read by Boost.Beast's parser; the rest is Boost.Asio.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "WebLimits.h"
#include "WebPeers.h"

namespace ccdlink::tools {

struct HttpRequest {
  uint64_t connection = 0;
  std::string method;                                        ///< "GET", "POST", ...
  std::string path;                                          ///< the target without its query, as sent
  std::string query;                                         ///< after the "?", as sent
  std::vector<std::pair<std::string, std::string>> headers;  ///< names in lower case
  std::string body;
  std::string remote;  ///< the peer's address
  std::string local;   ///< the address of this computer that the connection reached
  std::string peer;    ///< PeerKey(remote): what limits are counted by

  /// A header's value (the name in any case); empty when absent.
  std::string Header(std::string_view name) const;
  /// A parameter of the query, decoded; nullopt when absent.
  std::optional<std::string> Param(std::string_view name) const;
};

/// A body sent in pieces as the socket takes them, never held whole by the connection.
class BodySource {
 public:
  virtual ~BodySource() = default;
  virtual uint64_t Size() const = 0;
  /// Bytes from `offset` on, at most scratch.size(): in the source's own memory, or read into
  /// `scratch`. Throws std::runtime_error when they cannot be had (the connection is closed).
  virtual std::span<const char> Piece(uint64_t offset, std::span<char> scratch) = 0;
};

/// What an event stream sends, asked for whenever it has sent what it had and the server is
/// woken (HttpServer::Wake).
class EventFeed {
 public:
  virtual ~EventFeed() = default;
  /// The next bytes to send; empty when there is nothing new. Sets `ended` when the stream ends
  /// after these.
  virtual std::string Next(bool& ended) = 0;
};

struct HttpResponse {
  int status = 200;
  std::string type = "application/json";
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::shared_ptr<BodySource> source;  ///< sent in place of body
  std::shared_ptr<EventFeed> events;   ///< an event stream (claimed with ClaimStream first)
  bool close = false;                  ///< the connection closes after this response
};

/// Gives the answer to a request, once, from any thread.
using Respond = std::function<void(HttpResponse)>;
/// Runs on the server's thread for each request that came whole and within the limits.
using HttpHandler = std::function<void(const HttpRequest&, Respond)>;

/// {"error": text} with a status.
HttpResponse ErrorResponse(int status, const std::string& text);

class HttpServer {
 public:
  HttpServer(WebLimits limits, HttpHandler handler);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  /// Listens on a host (an address or a name, the first address it resolves to) and port (0:
  /// one the system chooses); returns the port. Throws std::runtime_error.
  int Bind(const std::string& host, uint16_t port);
  /// Answers requests until Stop, on the calling thread.
  void Serve();
  /// Ends Serve at once, whatever the connections are doing; callable from any thread.
  void Stop();
  /// Event streams look for something new to send; callable from any thread.
  void Wake();

  /// On the server's thread, in a handler: makes the request's connection an event stream, if
  /// the limits for its address and in all leave room.
  PeerTable::Stream ClaimStream(uint64_t connection, bool token);

  /// The limits in force (connections lowered to what the process may open).
  const WebLimits& Limits() const;

 private:
  friend class Connection;
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace ccdlink::tools
