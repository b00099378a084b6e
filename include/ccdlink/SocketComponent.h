#pragma once
/// The TCP socket component that a CcdLink object uses for listening and for its data connection.

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <utility>

namespace ccdlink {

/// Notifications of a socket. They are delivered on the owner's thread, only while events are
/// let run (EventPump::DoEvents).
class SocketEvents {
 public:
  virtual ~SocketEvents() = default;
  /// A connection is pending on a listening socket. It is identified by SocketID until the
  /// handler returns; a connection that no socket has accepted by then is closed.
  virtual void Accept(int16_t& SocketID) { (void)SocketID; }
  /// An opened connection has completed.
  virtual void Connect() {}
  /// The connection has closed, or an attempt to open one has failed.
  virtual void Close(int32_t ErrorCode, const std::string& ErrorDesc) {
    (void)ErrorCode;
    (void)ErrorDesc;
  }
  /// Bytes have arrived, in arrival order; ReceiveData[0] is byte 1 of the notification.
  virtual void Receive(std::span<const uint8_t> ReceiveData) { (void)ReceiveData; }
  /// The socket can take data again after it refused a buffer (only while SendReadyNotify is on).
  virtual void SendReady() {}
};

/// Every operation returns at once; outcomes arrive as notifications. Failures are raised as
/// LinkError with the operating system's error number and message.
class SocketComponent {
 public:
  virtual ~SocketComponent() = default;

  /// Attaches the sink of the notifications (one at a time; nullptr detaches).
  virtual void SetEvents(SocketEvents* sink) = 0;

  /// Ends the connection or stops listening. Closing a socket that is not open does nothing.
  virtual void Close() = 0;

  /// Port to listen on (the 16-bit value read as unsigned; 0 lets the system choose).
  virtual void LocalPort(int16_t port) = 0;
  /// Starts listening on the local port.
  virtual void Listen() = 0;
  /// Takes the pending connection SocketID (announced by a listening socket) as this socket's
  /// data connection.
  virtual void Accept(int16_t SocketID) = 0;

  /// Remote address in dotted numeric form.
  virtual void RemoteDotAddr(const std::string& address) = 0;
  /// Remote host name, resolved when the connection is opened.
  virtual void RemoteHost(const std::string& host) = 0;
  /// Remote port (the 16-bit value read as unsigned).
  virtual void RemotePort(int16_t port) = 0;
  /// Opens the connection to the remote address or host and port; completion is reported by
  /// Connect, failure by Close.
  virtual void Open() = 0;

  /// Takes the whole buffer for sending, or refuses it with kErrWouldBlock (21035) having
  /// taken none of it.
  virtual void Send(std::span<const uint8_t> data) = 0;

  /// When true the component would deliver text lines; false delivers bytes unchanged.
  virtual void LineMode(bool on) = 0;
  /// While true, a refused Send is followed by a SendReady notification once it would fit.
  virtual void SendReadyNotify(bool on) = 0;

  // Extensions that change nothing on the wire.

  /// Local address to listen on (empty: all interfaces). Set before Listen.
  virtual void LocalAddress(const std::string& address) { (void)address; }
  /// The port actually listened on, once listening (useful with port 0); 0 otherwise.
  virtual int32_t ListeningPort() const { return 0; }
  /// Numeric address of the peer of the data connection; empty when none.
  virtual std::string PeerAddress() const { return {}; }
  /// A listening socket closes at once every incoming connection whose numeric peer address
  /// the filter refuses; no Accept notification is raised for it.
  virtual void AcceptFilter(std::function<bool(const std::string& peer)> filter) { (void)filter; }
  /// Data socket: delivers now, from inside another notification, what the system already
  /// holds of the connection's end: the bytes that came before it (Receive) and the end itself
  /// (Close). A server asked to take a client while it holds one calls it first, so that a
  /// client that reconnects at once is not turned away for its own earlier connection. Does
  /// nothing while the connection is open as far as the system knows, or has no connection.
  virtual void TakeWaitingClose() {}
  /// Data socket: acknowledges at once what has been received, where the system would delay
  /// the acknowledgement. A peer that holds back a small frame until its last one is
  /// acknowledged (as TCP does by default) then sends it now. Does nothing where the system
  /// offers no such call.
  virtual void AcknowledgeNow() {}
};

/// Passes every call on to another socket, and every notification of that socket on to this
/// one's sink; a subclass overrides the calls and notifications it watches or changes.
class ForwardingSocket : public SocketComponent, protected SocketEvents {
 public:
  /// A socket that passes everything on to `inner` and takes over its notifications.
  explicit ForwardingSocket(std::shared_ptr<SocketComponent> inner) : inner_(std::move(inner)) {
    inner_->SetEvents(this);
  }
  ~ForwardingSocket() override { inner_->SetEvents(nullptr); }
  ForwardingSocket(const ForwardingSocket&) = delete;
  ForwardingSocket& operator=(const ForwardingSocket&) = delete;
  /// The socket the calls go on to.
  SocketComponent& Inner() const { return *inner_; }

  void SetEvents(SocketEvents* sink) override { sink_ = sink; }
  void Close() override { inner_->Close(); }
  void LocalPort(int16_t port) override { inner_->LocalPort(port); }
  void Listen() override { inner_->Listen(); }
  void Accept(int16_t SocketID) override { inner_->Accept(SocketID); }
  void RemoteDotAddr(const std::string& address) override { inner_->RemoteDotAddr(address); }
  void RemoteHost(const std::string& host) override { inner_->RemoteHost(host); }
  void RemotePort(int16_t port) override { inner_->RemotePort(port); }
  void Open() override { inner_->Open(); }
  void Send(std::span<const uint8_t> data) override { inner_->Send(data); }
  void LineMode(bool on) override { inner_->LineMode(on); }
  void SendReadyNotify(bool on) override { inner_->SendReadyNotify(on); }
  void LocalAddress(const std::string& address) override { inner_->LocalAddress(address); }
  int32_t ListeningPort() const override { return inner_->ListeningPort(); }
  std::string PeerAddress() const override { return inner_->PeerAddress(); }
  void AcceptFilter(std::function<bool(const std::string& peer)> filter) override {
    inner_->AcceptFilter(std::move(filter));
  }
  void TakeWaitingClose() override { inner_->TakeWaitingClose(); }
  void AcknowledgeNow() override { inner_->AcknowledgeNow(); }

 protected:
  /// Where the notifications go; nullptr: nowhere.
  SocketEvents* Sink() const { return sink_; }

  // Notifications of the inner socket, passed on to the sink.
  void Accept(int16_t& SocketID) override {
    if (sink_) sink_->Accept(SocketID);
  }
  void Connect() override {
    if (sink_) sink_->Connect();
  }
  void Close(int32_t ErrorCode, const std::string& ErrorDesc) override {
    if (sink_) sink_->Close(ErrorCode, ErrorDesc);
  }
  void Receive(std::span<const uint8_t> ReceiveData) override {
    if (sink_) sink_->Receive(ReceiveData);
  }
  void SendReady() override {
    if (sink_) sink_->SendReady();
  }

 private:
  std::shared_ptr<SocketComponent> inner_;
  SocketEvents* sink_ = nullptr;
};

}  // namespace ccdlink
