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
#include <utility>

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
class DataSocketWatch final : public ForwardingSocket {
 public:
  explicit DataSocketWatch(std::shared_ptr<SocketComponent> inner) : ForwardingSocket(std::move(inner)) {}
  /// Where the events go; nullptr: nowhere.
  void Watch(ConnectionEvents* events) { events_ = events; }
  /// How many connections the socket has taken so far.
  uint64_t Accepts() const { return accepts_; }

  using ForwardingSocket::Accept;
  void Close() override;
  void Accept(int16_t SocketID) override;
  void Send(std::span<const uint8_t> data) override;

  /// The address that the listening socket announced last; used when the system can no longer
  /// tell the peer of a connection that has already gone.
  void Announced(const std::string& peer) { announced_ = peer; }

 private:
  void Gone();
  void Close(int32_t ErrorCode, const std::string& ErrorDesc) override;

  ConnectionEvents* events_ = nullptr;
  uint64_t accepts_ = 0;
  std::string peer_;
  bool open_ = false;
  std::string announced_;
};

/// The listening socket. Its accept filter sees every incoming connection first; the filter
/// that the program sets (--allow) is asked after it.
class ListeningSocketWatch final : public ForwardingSocket {
 public:
  ListeningSocketWatch(std::shared_ptr<SocketComponent> inner, std::shared_ptr<DataSocketWatch> data);
  ~ListeningSocketWatch() override;
  void Watch(ConnectionEvents* events) { events_ = events; }

  using ForwardingSocket::Accept;
  void AcceptFilter(std::function<bool(const std::string& peer)> filter) override { filter_ = std::move(filter); }

 private:
  void Accept(int16_t& SocketID) override;

  std::shared_ptr<DataSocketWatch> data_;
  ConnectionEvents* events_ = nullptr;
  std::function<bool(const std::string& peer)> filter_;
  std::string announced_;
};

}  // namespace ccdlink::tools
