#pragma once
// The default event pump on an Asio run loop, and the registry through which a listening socket
// hands an incoming connection to the data socket that accepts it.

#include <asio.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "ccdlink/EventPump.h"

namespace ccdlink::platform {

/// Incoming connections announced by a listening socket and not yet taken by a data socket,
/// by their 16-bit identifier. Used on the pump's thread only.
class PendingConnections {
 public:
  /// Holds a connection; returns its identifier (1 to 32767, not in use).
  int16_t Add(asio::ip::tcp::socket socket);
  /// Hands over the connection with this identifier, if it is still held.
  std::optional<asio::ip::tcp::socket> Take(int16_t id);
  /// Closes the connection with this identifier, if it is still held.
  void Drop(int16_t id);
  /// Number of connections held.
  std::size_t Count() const { return held_.size(); }

 private:
  std::map<int16_t, asio::ip::tcp::socket> held_;
  int16_t last_ = 0;
};

/// One pass of DoEvents runs every handler that is ready (bounded, so that a peer that never
/// stops sending cannot keep a pass from returning). When none is ready it waits in the
/// operating system, for at most the idle bound, until a socket is ready or work is posted, runs
/// what became ready, and returns. Readiness and posted work end the wait at once.
class AsioPump final : public EventPump, public std::enable_shared_from_this<AsioPump> {
 public:
  /// Longest wait of one pass while nothing is ready.
  static constexpr std::chrono::milliseconds kDefaultIdleWait{20};
  /// Most handlers one pass runs.
  static constexpr int kMaxHandlersPerPass = 1000;

  explicit AsioPump(std::chrono::milliseconds idleWait = kDefaultIdleWait);
  ~AsioPump() override;

  /// An exception that a handler raises leaves DoEvents; the handlers still ready run in the
  /// next pass.
  void DoEvents() override;
  void Post(std::function<void()> work) override;

  asio::io_context& Context() { return io_; }
  PendingConnections& Pending() { return pending_; }

 private:
  std::size_t RunReady();

  std::chrono::milliseconds idleWait_;
  asio::io_context io_{1};
  // Keeps the loop waiting while no socket operation is outstanding.
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  PendingConnections pending_;
};

}  // namespace ccdlink::platform
