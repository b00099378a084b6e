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
/// stops sending cannot keep a pass from returning). What a pass does when none is ready depends
/// on the pass before it:
/// - After a pass that ran a handler, it polls without sleeping for at most the spin bound and
///   returns, having waited in the operating system not at all. A caller that tests its
///   condition after each pass (every wait of the object does) often finds it met by the pass
///   before, and must not then pay an idle wait for the pass that it makes regardless; and
///   during an exchange of requests and replies the next frame usually arrives within tens of
///   microseconds, sooner than a thread that slept is woken.
/// - After a pass that ran nothing, it waits in the operating system, for at most the idle
///   bound, until a socket is ready or work is posted, runs what became ready, and returns.
///   Readiness and posted work end the wait at once.
/// A pump with nothing happening therefore sleeps in every pass but the first, and costs no
/// processor time while idle.
class AsioPump final : public EventPump, public std::enable_shared_from_this<AsioPump> {
 public:
  /// Longest wait of one pass while nothing is ready.
  static constexpr std::chrono::milliseconds kDefaultIdleWait{20};
  /// Longest a pass after an active one polls before it returns.
  static constexpr std::chrono::microseconds kDefaultSpin{100};
  /// Most handlers one pass runs.
  static constexpr int kMaxHandlersPerPass = 1000;

  explicit AsioPump(std::chrono::milliseconds idleWait = kDefaultIdleWait,
                    std::chrono::microseconds spin = kDefaultSpin);
  ~AsioPump() override;

  /// An exception that a handler raises leaves DoEvents; the handlers still ready run in the
  /// next pass, which counts as one after an active pass.
  void DoEvents() override;
  void Post(std::function<void()> work) override;

  asio::io_context& Context() { return io_; }
  PendingConnections& Pending() { return pending_; }

  /// Passes so far that went into the operating system's wait (which returns at once when a
  /// handler is ready). Read on the pump's thread.
  std::uint64_t SystemWaits() const { return systemWaits_; }

 private:
  /// Runs the handlers that are ready, at most kMaxHandlersPerPass; returns how many ran.
  std::size_t RunReady();

  std::chrono::milliseconds idleWait_;
  std::chrono::microseconds spin_;
  /// The last pass ran a handler (or a handler raised an exception out of it).
  bool ranLast_ = false;
  std::uint64_t systemWaits_ = 0;
  asio::io_context io_{1};
  // Keeps the loop waiting while no socket operation is outstanding.
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  PendingConnections pending_;
};

}  // namespace ccdlink::platform
