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
// - Reading, writing and accepting happen when the pump reports the socket ready (see Watched
//   in AsioPump.h), each with one call that does not block; Asio resolves names and opens
//   connections.
// - Sending: a socket holds at most kSendQueueLimit bytes that the system has not yet taken.
//   Send takes a whole buffer or refuses it with 21035 having taken none of it. A buffer is
//   always taken when nothing is queued, whatever its size; otherwise it is taken when it fits in
//   the room left. When the queue is empty, Send first writes directly without blocking, and
//   only what the system does not take at once is queued, and written as room comes. After a
//   refusal, and while SendReadyNotify is on, SendReady follows once the refused size would
//   fit, or once the connection has ended, so that a sender waiting for it is released (its
//   next Send then fails with "not connected"). Close drops bytes still queued.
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
// - Descriptors above FD_SETSIZE work: the pump waits with poll (WSAPoll on Windows), Asio
//   with epoll (kqueue, I/O completion ports), never with select.
// - What each platform does its own way (keepalive timings, address reuse, the readiness a
//   connection is watched for) is in SocketTuning.h, one implementation per platform.
// - Received bytes are delivered unchanged, in arrival order, from one buffer per connection.
//   Line mode is not provided: bytes are delivered unchanged whatever LineMode says.

#include <asio.hpp>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <functional>
#include <memory>
#include <span>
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
/// Most connections one look at a listening socket takes, so that a flood of them cannot keep
/// a pass from returning.
constexpr int kMostAcceptsAtOnce = 64;

LinkError SocketError(const asio::error_code& ec) { return LinkError(ec.value(), platform::ErrorText(ec)); }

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
  std::string peer;
  std::vector<uint8_t> receive;
  /// The sink is handling bytes of `receive`: no read may go into it.
  bool delivering = false;
  /// Bytes taken that the system has not taken yet, from `written` on.
  std::vector<uint8_t> queued;
  std::size_t written = 0;
  std::size_t Queued() const { return queued.size() - written; }
};

struct Listener {
  explicit Listener(asio::io_context& io) : acceptor(io) {}
  tcp::acceptor acceptor;
  /// After a failed accept: no accept is tried before then.
  std::chrono::steady_clock::time_point retryAt{};
};

/// What a socket's entries in the pump's wait are for.
enum Role : int { kData = 0, kListening = 1 };

template <class Socket>
NativeSocket Native(Socket& s) {
  return static_cast<NativeSocket>(s.native_handle());
}

bool WouldBlock(const asio::error_code& ec) { return ec == asio::error::would_block || ec == asio::error::try_again; }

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

class TcpSocket final : public SocketComponent, public Watched, public std::enable_shared_from_this<TcpSocket> {
 public:
  explicit TcpSocket(std::shared_ptr<AsioPump> pump) : pump_(std::move(pump)) {}
  ~TcpSocket() override { Close(); }

  void SetEvents(SocketEvents* sink) override { sink_ = sink; }

  void Close() override {
    if (auto c = std::move(conn_)) Shut(*c);
    if (auto l = std::move(listener_)) {
      asio::error_code ignored;
      l->acceptor.close(ignored);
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
    // Accepted when the pump reports a connection waiting, without blocking.
    if (!ec) l->acceptor.non_blocking(true, ec);
    if (ec) throw SocketError(ec);
    listener_ = l;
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
      pump_->Post([self, c] {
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
      asio::error_code ec;
      std::size_t taken = c->socket.write_some(asio::buffer(data.data(), data.size()), ec);
      if (WouldBlock(ec)) {
        taken = 0;
      } else if (ec) {
        throw SocketError(ec);
      }
      // The rest is written as the system takes it (WriteQueued).
      if (taken < data.size()) {
        c->queued.assign(data.begin() + static_cast<std::ptrdiff_t>(taken), data.end());
        c->written = 0;
      }
      return;
    }
    if (c->Queued() + data.size() > kSendQueueLimit) {
      refused_ = true;
      refusedSize_ = data.size();
      throw LinkError(kErrWouldBlock, "The socket cannot take more data at the moment");
    }
    c->queued.erase(c->queued.begin(), c->queued.begin() + static_cast<std::ptrdiff_t>(c->written));
    c->written = 0;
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

  void AcknowledgeNow() override {
    if (conn_ && conn_->connected) platform::AcknowledgeNow(conn_->socket);
  }

  void TakeWaitingClose() override {
    // The end of a connection is a read that returns nothing: where the system has it already
    // (as Windows may, behind an incoming connection), a few reads that do not block take in
    // the bytes before it and then the end, their notifications run as usual.
    const auto c = conn_;
    if (!c || !c->connected || c->delivering || takingClose_) return;
    takingClose_ = true;
    struct Done {
      bool& flag;
      ~Done() { flag = false; }
    } done{takingClose_};
    const auto self = shared_from_this();
    for (int round = 0; round < kWaitingCloseRounds; ++round) {
      if (conn_ != c || !c->connected || c->delivering) return;
      if (ReadOnce(c) == 0) return;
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

  /// Takes the connections that wait on the listening socket, without blocking. After a failure
  /// (for example the process out of descriptors) the next try is a moment later, so that the
  /// pump does not spin on it.
  std::size_t AcceptWaiting(const std::shared_ptr<Listener>& l) {
    std::size_t n = 0;
    for (int i = 0; i < kMostAcceptsAtOnce && listener_ == l; ++i) {
      tcp::socket peer(pump_->Context());
      asio::error_code ec;
      l->acceptor.accept(peer, ec);
      if (WouldBlock(ec)) break;
      if (ec) {
        l->retryAt = std::chrono::steady_clock::now() + kAcceptRetryDelay;
        break;
      }
      ++n;
      Announce(std::move(peer));
    }
    return n;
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
    // Read and written when the pump reports it ready, never blocking.
    c->socket.non_blocking(true, ec);
    if (ec) {
      Fail(c, ec);
      return;
    }
    const auto remote = c->socket.remote_endpoint(ec);
    if (!ec) c->peer = NumericAddress(remote.address());
    c->connected = true;
    c->receive.resize(kReceiveBufferSize);
  }

  // What the pump's wait watches: the connection for reads while no notification handles the
  // bytes of the last read, and for room while bytes wait to be written; the listening socket
  // for connections, except for a moment after a failed accept.
  void AddWaits(std::vector<ReadyEntry>& entries, std::chrono::steady_clock::time_point& wakeBy) override {
    if (const auto& c = conn_; c && c->connected && (!c->delivering || c->Queued() != 0)) {
      ReadyEntry e{Native(c->socket), kData};
      e.wantRead = !c->delivering;
      e.wantWrite = c->Queued() != 0;
      entries.push_back(e);
    }
    if (const auto& l = listener_) {
      if (l->retryAt <= std::chrono::steady_clock::now()) {
        ReadyEntry e{Native(l->acceptor), kListening};
        e.wantRead = true;
        entries.push_back(e);
      } else {
        wakeBy = std::min(wakeBy, l->retryAt);
      }
    }
  }

  std::size_t OnReady(std::span<const ReadyEntry> answers) override {
    // Held: a notification may drop the last other reference.
    const auto self = shared_from_this();
    std::size_t n = 0;
    for (const ReadyEntry& e : answers) {
      if (e.role == kData) {
        const auto c = conn_;
        // The connection may have closed, or another taken its place, since the wait began.
        if (!c || !c->connected || Native(c->socket) != e.socket) continue;
        if (e.writable) n += WriteQueued(c);
        if (e.readable && conn_ == c && c->connected && !c->delivering) n += ReadOnce(c);
      } else if (const auto l = listener_; l && e.readable && Native(l->acceptor) == e.socket) {
        n += AcceptWaiting(l);
      }
    }
    return n;
  }

  std::size_t ReadWithoutWaiting() override {
    const auto c = conn_;
    if (!c || !c->connected) return 0;
    const auto self = shared_from_this();
    // Bytes waiting to be written go out too, so that a spin does not hold them back.
    std::size_t n = WriteQueued(c);
    if (conn_ == c && c->connected && !c->delivering) n += ReadOnce(c);
    return n;
  }

  bool AwaitsAsio() const override { return conn_ && !conn_->connected; }

  /// One read that does not block, its bytes delivered; returns 1 when a notification ran (a
  /// receive, or the close of a connection that has ended), 0 when there was nothing to read.
  std::size_t ReadOnce(const std::shared_ptr<Connection>& c) {
    asio::error_code ec;
    const std::size_t n = c->socket.read_some(asio::buffer(c->receive), ec);
    pump_->CountRead(WouldBlock(ec));
    if (WouldBlock(ec)) return 0;
    if (ec) {
      Fail(c, ec);
      return 1;
    }
    // The next read goes into the same buffer: none starts until the sink is done with these
    // bytes, also when it raises an error.
    struct Delivered {
      Connection& c;
      ~Delivered() { c.delivering = false; }
    } delivered{*c};
    c->delivering = true;
    if (sink_) sink_->Receive(std::span<const uint8_t>(c->receive.data(), n));
    return 1;
  }

  /// Writes what is queued as far as the system takes it without blocking; returns 1 when a
  /// notification ran (send-ready, or the close of a connection that failed).
  std::size_t WriteQueued(const std::shared_ptr<Connection>& c) {
    if (c->Queued() == 0) return 0;
    asio::error_code ec;
    const std::size_t n = c->socket.write_some(asio::buffer(c->queued.data() + c->written, c->Queued()), ec);
    if (WouldBlock(ec)) return 0;
    if (ec) {
      Fail(c, ec);
      return 1;
    }
    c->written += n;
    if (c->Queued() == 0) {
      c->queued.clear();
      c->written = 0;
      if (c->queued.capacity() > kKeepSendCapacity) std::vector<uint8_t>().swap(c->queued);
    }
    return MaybeSendReady(*c) ? 1 : 0;
  }

  /// True when it notified.
  bool MaybeSendReady(const Connection& c) {
    if (!refused_ || !sendReadyNotify_) return false;
    if (c.Queued() != 0 && c.Queued() + refusedSize_ > kSendQueueLimit) return false;
    refused_ = false;
    if (sink_) sink_->SendReady();
    return true;
  }

  /// Notifications run from the pump: checks there whether a refused sender can go on.
  void PostSendReadyCheck() {
    if (!refused_) return;
    std::weak_ptr<TcpSocket> self = weak_from_this();
    pump_->Post([self] {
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
    if (sink_) sink_->Close(orderly ? 0 : ec.value(), orderly ? std::string() : platform::ErrorText(ec));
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
  auto socket = std::make_shared<platform::TcpSocket>(asioPump);
  asioPump->Watch(socket);
  return socket;
}

std::string SystemErrorText(int32_t number) {
  return platform::ErrorText(asio::error_code(number, asio::system_category()));
}

}  // namespace ccdlink
