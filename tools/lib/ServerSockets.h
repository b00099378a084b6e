#pragma once
// The serving link's two sockets as the server program hands them over: each passes everything
// to a real socket and tells the program what happened to the connections, so that it can log
// every client, also one that came and went within one pass of events, and every connection
// turned away because the one client slot is taken.

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "ccdlink/SocketComponent.h"

namespace ccdlink::tools {

/// What the watched sockets tell. Everything runs on the serving thread, inside its waits.
class ConnectionEvents {
 public:
  virtual ~ConnectionEvents() = default;
  /// The data socket has taken a connection from this numeric address.
  virtual void ClientAccepted(const std::string& peer) = 0;
  /// The data connection has ended: closed by the peer, or by the link.
  virtual void ClientGone(const std::string& peer) = 0;
  /// The data socket has taken these bytes (one reply frame) for sending.
  virtual void ReplySent(std::span<const uint8_t> frame) = 0;
  /// An incoming connection that passed the accept filter was not taken: the slot was in use.
  virtual void TurnedAway(const std::string& peer) = 0;
};

/// The data socket.
class DataSocketWatch final : public SocketComponent, private SocketEvents {
 public:
  explicit DataSocketWatch(std::shared_ptr<SocketComponent> inner);
  ~DataSocketWatch() override;
  /// Where the events go; nullptr: nowhere.
  void Watch(ConnectionEvents* events) { events_ = events; }
  /// How many connections the socket has taken so far.
  uint64_t Accepts() const { return accepts_; }

  void SetEvents(SocketEvents* sink) override { sink_ = sink; }
  void Close() override;
  void LocalPort(int16_t port) override { inner_->LocalPort(port); }
  void Listen() override { inner_->Listen(); }
  void Accept(int16_t SocketID) override;
  void RemoteDotAddr(const std::string& address) override { inner_->RemoteDotAddr(address); }
  void RemoteHost(const std::string& host) override { inner_->RemoteHost(host); }
  void RemotePort(int16_t port) override { inner_->RemotePort(port); }
  void Open() override { inner_->Open(); }
  void Send(std::span<const uint8_t> data) override;
  void LineMode(bool on) override { inner_->LineMode(on); }
  void SendReadyNotify(bool on) override { inner_->SendReadyNotify(on); }
  void LocalAddress(const std::string& address) override { inner_->LocalAddress(address); }
  int32_t ListeningPort() const override { return inner_->ListeningPort(); }
  std::string PeerAddress() const override { return inner_->PeerAddress(); }
  void AcceptFilter(std::function<bool(const std::string& peer)> filter) override {
    inner_->AcceptFilter(std::move(filter));
  }

  /// The address that the listening socket announced last; used when the system can no longer
  /// tell the peer of a connection that has already gone.
  void Announced(const std::string& peer) { announced_ = peer; }

 private:
  void Gone();
  // Notifications of the real socket, passed on to the link.
  void Accept(int16_t& SocketID) override;
  void Connect() override;
  void Close(int32_t ErrorCode, const std::string& ErrorDesc) override;
  void Receive(std::span<const uint8_t> ReceiveData) override;
  void SendReady() override;

  std::shared_ptr<SocketComponent> inner_;
  SocketEvents* sink_ = nullptr;
  ConnectionEvents* events_ = nullptr;
  uint64_t accepts_ = 0;
  std::string peer_;
  bool open_ = false;
  std::string announced_;
};

/// The listening socket. Its accept filter sees every incoming connection first; the filter
/// that the program sets (--allow) is asked after it.
class ListeningSocketWatch final : public SocketComponent, private SocketEvents {
 public:
  ListeningSocketWatch(std::shared_ptr<SocketComponent> inner, std::shared_ptr<DataSocketWatch> data);
  ~ListeningSocketWatch() override;
  void Watch(ConnectionEvents* events) { events_ = events; }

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
  void AcceptFilter(std::function<bool(const std::string& peer)> filter) override { filter_ = std::move(filter); }

 private:
  // Notifications of the real socket, passed on to the link.
  void Accept(int16_t& SocketID) override;
  void Connect() override;
  void Close(int32_t ErrorCode, const std::string& ErrorDesc) override;
  void Receive(std::span<const uint8_t> ReceiveData) override;
  void SendReady() override;

  std::shared_ptr<SocketComponent> inner_;
  std::shared_ptr<DataSocketWatch> data_;
  SocketEvents* sink_ = nullptr;
  ConnectionEvents* events_ = nullptr;
  std::function<bool(const std::string& peer)> filter_;
  std::string announced_;
};

}  // namespace ccdlink::tools
