// TCP sockets whose notifications run in the default pump.
//
// How a socket behaves:
// - Every operation returns at once. Notifications (accept, connect, close, receive, send-ready)
//   run only inside the pump's DoEvents, on its thread, and go to the sink attached at that time.
//   Every completion handler holds the connection it belongs to and only a weak reference to the
//   socket: a handler that completes after the socket was closed, reopened or destroyed does
//   nothing. A sink may close or drop the socket from inside any notification.
// - Opening resolves a host name without blocking and tries each address in turn. A failed
//   attempt (refused, unreachable, unknown host) is reported by a Close notification, as is the
//   end of an open connection. Closing a socket oneself raises no notification.
// - Sending: a socket holds at most kSendQueueLimit bytes that the system has not yet taken.
//   Send takes a whole buffer or refuses it with 21035 having taken none of it. A buffer is
//   always taken when nothing is queued, whatever its size; otherwise it is taken when it fits in
//   the room left. When the queue is empty, Send first writes directly without blocking, and
//   only what the system does not take at once is queued. After a refusal, and while
//   SendReadyNotify is on, SendReady follows once the refused size would fit, or once the
//   connection has ended, so that a sender waiting for it is released (its next Send then fails
//   with "not connected"). Close drops bytes still queued.
// - Incoming connections: the listening socket accepts every connection from the system, closes
//   at once one whose peer the accept filter refuses, and announces the others with Accept and a
//   16-bit identifier. The connection is held in the pump's registry while the announcement runs;
//   a data socket of the same pump takes it with Accept(identifier). A connection that nobody has
//   taken when the announcement returns is closed at once: a client arriving while another is
//   served sees its connection closed, the served client is untouched, and no descriptor or
//   pending readiness is left behind.
// - Every data connection, opened or accepted, has TCP_NODELAY on, and TCP keepalive tuned so
//   that a peer that vanished without closing (host down, cable pulled) is noticed within 40 s
//   (see DetectDeadPeers); the connection then ends with a Close notification, which frees a
//   server's only client slot. Listening is on all interfaces (IPv6 with IPv4-mapped
//   addresses, or IPv4 alone where IPv6 is missing), or on the local address if one was set.
// - Sending never raises SIGPIPE when the peer has gone: Asio sends with MSG_NOSIGNAL on Linux
//   and sets SO_NOSIGPIPE where that is the way (Windows has no such signal); the failure
//   arrives as an error instead.
// - Descriptors above FD_SETSIZE work: Asio waits with epoll (kqueue, I/O completion ports)
//   and never with select.
// - What each platform does its own way (keepalive timings, address reuse, the readiness a
//   connection is watched for) is in SocketTuning.h, one implementation per platform.
// - Received bytes are delivered unchanged, in arrival order, from one buffer per connection.
//   Line mode is not provided: bytes are delivered unchanged whatever LineMode says.

#include <asio.hpp>

#include <cerrno>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ccdlink/LinkError.h"
#include "ccdlink/Platform.h"
#include "platform/AsioPump.h"
#include "platform/SocketTuning.h"

namespace ccdlink::platform {
namespace {

using asio::ip::tcp;

/// Bytes a socket holds that the system has not yet taken (see Send).
constexpr std::size_t kSendQueueLimit = 256 * 1024;
/// Size of the buffer that one read fills.
constexpr std::size_t kReceiveBufferSize = 64 * 1024;
/// A send buffer grown beyond this is released once written, so that one large frame does not
/// pin its memory for the life of the connection.
constexpr std::size_t kKeepSendCapacity = 1024 * 1024;
/// Pause before a listening socket tries again after a failed accept (for example when the
/// process is out of descriptors), so that the pump does not spin on it.
constexpr std::chrono::milliseconds kAcceptRetryDelay{50};
/// Most reads TakeWaitingClose lets complete before it gives up looking for the end.
constexpr int kWaitingCloseRounds = 4;

LinkError SocketError(const asio::error_code& ec) { return LinkError(ec.value(), ec.message()); }

std::string TrimSpaces(const std::string& s) {
  const auto first = s.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  return s.substr(first, s.find_last_not_of(' ') - first + 1);
}

std::string NumericAddress(const asio::ip::address& a) {
  if (a.is_v6() && a.to_v6().is_v4_mapped())
    return asio::ip::make_address_v4(asio::ip::v4_mapped, a.to_v6()).to_string();
  return a.to_string();
}

/// One data connection or attempt to open one. Closing the socket abandons it for good.
struct Connection {
  explicit Connection(asio::io_context& io) : socket(io), resolver(io) {}
  tcp::socket socket;
  tcp::resolver resolver;
  bool connected = false;
  /// Direct writes are possible (the socket is in non-blocking mode).
  bool direct = false;
  std::string peer;
  std::vector<uint8_t> receive;
  /// The sink is handling bytes of `receive`: no read may go into it.
  bool delivering = false;
  /// No read is outstanding: the next starts before the pump next polls or waits.
  bool unarmed = false;
  /// Bytes of the write in progress; empty when none is.
  std::vector<uint8_t> writing;
  /// Bytes taken while a write was in progress.
  std::vector<uint8_t> queued;
  std::size_t Queued() const { return writing.size() + queued.size(); }
};

struct Listener {
  explicit Listener(asio::io_context& io) : acceptor(io), retry(io) {}
  tcp::acceptor acceptor;
  asio::steady_timer retry;
};

void Shut(Connection& c) {
  asio::error_code ignored;
  c.resolver.cancel();
  c.socket.close(ignored);
  c.connected = false;
}

/// Opens and binds a listening socket on one local address.
void Bind(tcp::acceptor& a, const tcp::endpoint& endpoint, asio::error_code& ec) {
  a.open(endpoint.protocol(), ec);
  if (!ec) AllowQuickRestart(a, ec);
  if (!ec) a.bind(endpoint, ec);
}

/// Opens and binds a listening socket on all interfaces: one IPv6 socket that also takes IPv4,
/// else IPv4 alone (where IPv6 is missing). A port that is in use or not allowed is not tried
/// again on IPv4.
void BindAllInterfaces(tcp::acceptor& a, uint16_t port, asio::error_code& ec) {
  a.open(tcp::v6(), ec);
  if (!ec) a.set_option(asio::ip::v6_only(false), ec);
  if (!ec) AllowQuickRestart(a, ec);
  if (!ec) a.bind(tcp::endpoint(tcp::v6(), port), ec);
  if (!ec || ec == asio::error::address_in_use || ec == asio::error::access_denied) return;
  asio::error_code ignored;
  a.close(ignored);
  ec.clear();
  Bind(a, tcp::endpoint(tcp::v4(), port), ec);
}

class TcpSocket final : public SocketComponent, public PollHook, public std::enable_shared_from_this<TcpSocket> {
 public:
  explicit TcpSocket(std::shared_ptr<AsioPump> pump) : pump_(std::move(pump)) {}
  ~TcpSocket() override { Close(); }

  void SetEvents(SocketEvents* sink) override { sink_ = sink; }

  void Close() override {
    if (auto c = std::move(conn_)) Shut(*c);
    if (auto l = std::move(listener_)) {
      asio::error_code ignored;
      l->acceptor.close(ignored);
      l->retry.cancel();
    }
    // A sender waiting for room is let go.
    PostSendReadyCheck();
  }

  void LocalPort(int16_t port) override { localPort_ = static_cast<uint16_t>(port); }
  void LocalAddress(const std::string& address) override { localAddress_ = address; }

  void Listen() override {
    if (listener_) throw SocketError(asio::error::invalid_argument);
    if (conn_) throw SocketError(asio::error::already_connected);
    auto l = std::make_shared<Listener>(pump_->Context());
    asio::error_code ec;
    const std::string local = TrimSpaces(localAddress_);
    if (local.empty()) {
      BindAllInterfaces(l->acceptor, localPort_, ec);
    } else {
      const auto address = asio::ip::make_address(local, ec);
      if (ec) throw SocketError(ec);
      Bind(l->acceptor, tcp::endpoint(address, localPort_), ec);
    }
    if (!ec) l->acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) throw SocketError(ec);
    listener_ = l;
    StartAccept(l);
  }

  void Accept(int16_t SocketID) override {
    auto peer = pump_->Pending().Take(SocketID);
    if (!peer) throw SocketError(asio::error::bad_descriptor);
    if (auto old = std::move(conn_)) Shut(*old);
    auto c = std::make_shared<Connection>(pump_->Context());
    c->socket = std::move(*peer);
    conn_ = c;
    Established(c);
  }

  void RemoteDotAddr(const std::string& address) override {
    remote_ = address;
    remoteIsDot_ = true;
  }
  void RemoteHost(const std::string& host) override {
    remote_ = host;
    remoteIsDot_ = false;
  }
  void RemotePort(int16_t port) override { remotePort_ = static_cast<uint16_t>(port); }

  void Open() override {
    if (conn_ || listener_) throw SocketError(asio::error::already_connected);
    auto c = std::make_shared<Connection>(pump_->Context());
    conn_ = c;
    // The text may come with spaces around it, as the caller gave it.
    const std::string text = TrimSpaces(remote_);
    if (text.empty()) {
      std::weak_ptr<TcpSocket> self = weak_from_this();
      asio::post(pump_->Context(), [self, c] {
        if (auto s = self.lock(); s && s->conn_ == c) s->Fail(c, asio::error::host_not_found);
      });
      return;
    }
    auto flags = tcp::resolver::numeric_service;
    if (remoteIsDot_) {
      asio::error_code ec;
      const auto address = asio::ip::make_address(text, ec);
      if (!ec) {
        ConnectTo(c, tcp::endpoint(address, remotePort_));
        return;
      }
      // Not an address the system knows: let the resolver fail on it, without a lookup.
      flags = flags | tcp::resolver::numeric_host;
    }
    ResolveAndConnect(c, text, flags);
  }

  void Send(std::span<const uint8_t> data) override {
    const auto c = conn_;
    if (!c || !c->connected) throw SocketError(asio::error::not_connected);
    if (data.empty()) return;
    if (c->Queued() == 0) {
      std::size_t taken = 0;
      if (c->direct) {
        asio::error_code ec;
        taken = c->socket.write_some(asio::buffer(data.data(), data.size()), ec);
        if (ec == asio::error::would_block || ec == asio::error::try_again) {
          taken = 0;
        } else if (ec) {
          throw SocketError(ec);
        }
      }
      if (taken < data.size()) {
        c->queued.assign(data.begin() + static_cast<std::ptrdiff_t>(taken), data.end());
        StartWrite(c);
      }
      return;
    }
    if (c->Queued() + data.size() > kSendQueueLimit) {
      refused_ = true;
      refusedSize_ = data.size();
      throw LinkError(kErrWouldBlock, "The socket cannot take more data at the moment");
    }
    // A write is in progress: it picks these bytes up when it completes.
    c->queued.insert(c->queued.end(), data.begin(), data.end());
  }

  // Bytes are delivered unchanged whatever the setting.
  void LineMode(bool) override {}

  void SendReadyNotify(bool on) override {
    sendReadyNotify_ = on;
    // The room may be there already.
    if (on) PostSendReadyCheck();
  }

  int32_t ListeningPort() const override {
    if (!listener_) return 0;
    asio::error_code ec;
    const auto endpoint = listener_->acceptor.local_endpoint(ec);
    return ec ? 0 : endpoint.port();
  }

  std::string PeerAddress() const override { return conn_ && conn_->connected ? conn_->peer : std::string(); }

  void AcceptFilter(std::function<bool(const std::string& peer)> filter) override { filter_ = std::move(filter); }

  void TakeWaitingClose() override {
    // The end of a connection arrives as the completion of its read: where the system has
    // queued that completion already (as Windows may, behind that of an incoming connection),
    // the handlers that are ready run now, in a nested poll of the loop. A read that the last
    // delivery left for the next poll starts first; a few rounds take in bytes before the end.
    const auto c = conn_;
    if (!c || !c->connected || c->delivering || takingClose_) return;
    takingClose_ = true;
    struct Done {
      bool& flag;
      ~Done() { flag = false; }
    } done{takingClose_};
    for (int round = 0; round < kWaitingCloseRounds && conn_ == c; ++round) {
      if (c->unarmed && !c->delivering) {
        c->unarmed = false;
        StartReceive(c);
      }
      if (pump_->Context().poll() == 0) return;
    }
  }

 private:
  /// Opening, step one: the address of a dotted address, at once.
  void ConnectTo(const std::shared_ptr<Connection>& c, const tcp::endpoint& endpoint) {
    std::weak_ptr<TcpSocket> self = weak_from_this();
    c->socket.async_connect(endpoint, [self, c](const asio::error_code& e) {
      if (auto s = self.lock(); s && s->conn_ == c) s->Opened(c, e);
    });
  }

  /// Opening, step one: the addresses of a name, without blocking, tried in turn.
  void ResolveAndConnect(const std::shared_ptr<Connection>& c, const std::string& text,
                         tcp::resolver::flags flags) {
    std::weak_ptr<TcpSocket> self = weak_from_this();
    c->resolver.async_resolve(text, std::to_string(remotePort_), flags,
                              [self, c](const asio::error_code& ec, const tcp::resolver::results_type& results) {
                                auto s = self.lock();
                                if (!s || s->conn_ != c) return;
                                if (ec) {
                                  s->Fail(c, ec);
                                  return;
                                }
                                asio::async_connect(c->socket, results,
                                                    [self, c](const asio::error_code& e, const tcp::endpoint&) {
                                                      if (auto s2 = self.lock(); s2 && s2->conn_ == c) s2->Opened(c, e);
                                                    });
                              });
  }

  void StartAccept(const std::shared_ptr<Listener>& l) {
    std::weak_ptr<TcpSocket> self = weak_from_this();
    l->acceptor.async_accept([self, l](const asio::error_code& ec, tcp::socket peer) {
      auto s = self.lock();
      if (!s || s->listener_ != l) return;
      if (ec) {
        if (ec == asio::error::operation_aborted) return;
        l->retry.expires_after(kAcceptRetryDelay);
        l->retry.async_wait([self, l](const asio::error_code& e) {
          auto s2 = self.lock();
          if (!e && s2 && s2->listener_ == l) s2->StartAccept(l);
        });
        return;
      }
      // Accept the next one already; this connection is a socket of its own.
      s->StartAccept(l);
      s->Announce(std::move(peer));
    });
  }

  void Announce(tcp::socket peer) {
    asio::error_code ec;
    const auto remote = peer.remote_endpoint(ec);
    // A peer that is gone already is still announced, so the owner sees it come and go; only
    // an accept filter, which cannot judge a missing address, refuses it (closed with peer).
    if (filter_ && (ec || !filter_(NumericAddress(remote.address())))) return;
    const auto pump = pump_;
    const int16_t id = pump->Pending().Add(std::move(peer));
    struct DropUntaken {
      AsioPump& pump;
      int16_t id;
      ~DropUntaken() { pump.Pending().Drop(id); }
    } drop{*pump, id};
    int16_t SocketID = id;
    if (sink_) sink_->Accept(SocketID);
  }

  /// A connection has been opened (e is clear) or the attempt has failed.
  void Opened(const std::shared_ptr<Connection>& c, const asio::error_code& e) {
    if (e) {
      Fail(c, e);
      return;
    }
    if (const asio::error_code ec = WatchReadsOnly(c->socket)) {
      Fail(c, ec);
      return;
    }
    Established(c);
    if (sink_) sink_->Connect();
  }

  void Established(const std::shared_ptr<Connection>& c) {
    asio::error_code ec;
    c->socket.set_option(tcp::no_delay(true), ec);
    DetectDeadPeers(c->socket);
    c->socket.non_blocking(true, ec);
    c->direct = !ec;
    const auto remote = c->socket.remote_endpoint(ec);
    if (!ec) c->peer = NumericAddress(remote.address());
    c->connected = true;
    c->receive.resize(kReceiveBufferSize);
    StartReceive(c);
  }

  void StartReceive(const std::shared_ptr<Connection>& c) {
    std::weak_ptr<TcpSocket> self = weak_from_this();
    c->socket.async_read_some(asio::buffer(c->receive), [self, c](const asio::error_code& ec, std::size_t n) {
      auto s = self.lock();
      if (!s || s->conn_ != c) return;
      if (ec) {
        s->Fail(c, ec);
        return;
      }
      // The next read goes into the same buffer, so it starts only once the sink is done with
      // the bytes, also when the sink raises an error. It starts when the pump next polls or
      // waits, not at once: a read at once finds nothing as a rule (the peer has yet to answer
      // what these bytes complete) and costs a system call for it, and the wait that these
      // bytes end returns without polling again. By the next poll the answer may be there.
      struct Rearm {
        TcpSocket& s;
        const std::shared_ptr<Connection>& c;
        ~Rearm() {
          c->delivering = false;
          if (s.conn_ != c) return;
          c->unarmed = true;
          s.pump_->BeforeNextPoll(s.weak_from_this());
        }
      } rearm{*s, c};
      c->delivering = true;
      if (s->sink_) s->sink_->Receive(std::span<const uint8_t>(c->receive.data(), n));
    });
  }

  /// Starts the read that the last receive left for the pump's next poll; not while the sink
  /// still handles the bytes of the last one (a pass of its own from inside the notification).
  bool BeforePoll() override {
    const auto c = conn_;
    if (!c || !c->unarmed) return true;
    if (c->delivering) return false;
    c->unarmed = false;
    StartReceive(c);
    return true;
  }

  void StartWrite(const std::shared_ptr<Connection>& c) {
    c->writing.swap(c->queued);
    std::weak_ptr<TcpSocket> self = weak_from_this();
    asio::async_write(c->socket, asio::buffer(c->writing), [self, c](const asio::error_code& ec, std::size_t) {
      auto s = self.lock();
      if (!s || s->conn_ != c) return;
      if (ec) {
        s->Fail(c, ec);
        return;
      }
      c->writing.clear();
      if (c->writing.capacity() > kKeepSendCapacity) std::vector<uint8_t>().swap(c->writing);
      if (!c->queued.empty()) s->StartWrite(c);
      s->MaybeSendReady(*c);
    });
  }

  void MaybeSendReady(const Connection& c) {
    if (!refused_ || !sendReadyNotify_) return;
    if (c.Queued() != 0 && c.Queued() + refusedSize_ > kSendQueueLimit) return;
    refused_ = false;
    if (sink_) sink_->SendReady();
  }

  /// Notifications run from the pump: checks there whether a refused sender can go on.
  void PostSendReadyCheck() {
    if (!refused_) return;
    std::weak_ptr<TcpSocket> self = weak_from_this();
    asio::post(pump_->Context(), [self] {
      auto s = self.lock();
      if (!s) return;
      if (s->conn_) {
        s->MaybeSendReady(*s->conn_);
      } else {
        s->ReleaseSender();
      }
    });
  }

  /// A sender that waits for room on a connection that has ended is let go.
  void ReleaseSender() {
    if (!refused_ || !sendReadyNotify_) return;
    refused_ = false;
    if (sink_) sink_->SendReady();
  }

  /// The connection has ended, or the attempt to open it has failed.
  void Fail(const std::shared_ptr<Connection>& c, const asio::error_code& ec) {
    conn_.reset();
    Shut(*c);
    const bool orderly = ec == asio::error::eof;
    if (sink_) sink_->Close(orderly ? 0 : ec.value(), orderly ? std::string() : ec.message());
    ReleaseSender();
  }

  std::shared_ptr<AsioPump> pump_;
  SocketEvents* sink_ = nullptr;
  uint16_t localPort_ = 0;
  std::string localAddress_;
  std::string remote_;
  bool remoteIsDot_ = false;
  uint16_t remotePort_ = 0;
  bool sendReadyNotify_ = false;
  /// A Send was refused and no SendReady has followed yet.
  bool refused_ = false;
  std::size_t refusedSize_ = 0;
  std::function<bool(const std::string&)> filter_;
  std::shared_ptr<Connection> conn_;
  std::shared_ptr<Listener> listener_;
  /// TakeWaitingClose is under way (a handler it runs may ask again).
  bool takingClose_ = false;
};

}  // namespace
}  // namespace ccdlink::platform

namespace ccdlink {

std::shared_ptr<SocketComponent> CreateTcpSocket(const std::shared_ptr<EventPump>& pump) {
  auto asioPump = std::dynamic_pointer_cast<platform::AsioPump>(pump);
  if (!asioPump) throw LinkError(EINVAL, "TCP sockets need the default event pump");
  return std::make_shared<platform::TcpSocket>(std::move(asioPump));
}

}  // namespace ccdlink
