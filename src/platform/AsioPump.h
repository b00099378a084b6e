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
#include <vector>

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

/// Something that must act before the pump next polls or waits for readiness.
class PollHook {
 public:
  virtual ~PollHook() = default;
  /// Called before the pump's next poll or wait; false asks to be called again before the one
  /// after it.
  virtual bool BeforePoll() = 0;
};

/// How long a wait may spin, learnt from how long waits take: a wait that ends within the
/// longest spin restores the longest, one that takes longer halves what is left, and below a
/// few microseconds there is no spin. Once off, it comes back only after several quick waits
/// in a row (4 the first time), twice as many each time it had to be switched off again, until
/// a long run of quick waits shows that spinning pays again.
class SpinBudget {
 public:
  explicit SpinBudget(std::chrono::microseconds longest) : longest_(longest), budget_(longest) {}
  /// A wait has ended, having taken `took`.
  void WaitTook(std::chrono::nanoseconds took);
  /// What the next spin may last; zero: no spin.
  std::chrono::microseconds Budget() const { return budget_; }

  /// Below this a budget is no spin at all.
  static constexpr std::chrono::microseconds kLeast{4};
  /// Quick waits in a row that bring a spin back the first time, and at most.
  static constexpr int kFirstResume = 4;
  static constexpr int kMostResume = 512;
  /// Quick waits in a row after which the spin counts as paying again.
  static constexpr int kPayingStreak = 256;

 private:
  std::chrono::microseconds longest_;
  std::chrono::microseconds budget_;
  int quickInARow_ = 0;  ///< while off
  int quickToResume_ = kFirstResume;
  int quickStreak_ = 0;  ///< while on
};

/// One pass of DoEvents runs every handler that is ready (bounded, so that a peer that never
/// stops sending cannot keep a pass from returning). What a pass does when none is ready depends
/// on the pass before it:
/// - After a pass that ran a handler, it may spin: poll, yield the processor, poll again, for
///   at most the spin budget (one poll where the thread may use one processor only, or the
///   budget is spent), and return once a handler has run or the budget is over, having
///   waited in the operating system not at all. During an exchange of requests and replies the
///   next frame usually arrives within tens of microseconds, sooner than a thread that slept is
///   woken.
/// - After a pass that ran nothing, it waits in the operating system, for at most the idle
///   bound, until a socket is ready or work is posted, runs what became ready, and returns.
///   Readiness and posted work end the wait at once.
/// A pump with nothing happening therefore sleeps in every pass but the first, and costs no
/// processor time while idle.
///
/// A pass of a wait (DoEventsUntil) knows what the wait awaits. It returns as soon as that holds
/// after a handler has run; when it holds at the start, the pass runs what is ready and neither
/// spins nor waits; and after an active pass it spins only while spinning can pay, else it goes
/// straight to the operating system's wait, which returns the moment the awaited bytes arrive:
/// - never while the thread may run on one processor only (its affinity, read again every
///   second): a spin would only keep the peer that must answer from running;
/// - the budget is learnt from how long the waits take (SpinBudget), so a link whose replies
///   are slow (a real network, a peer starved of processor time) stops paying for spins that
///   miss;
/// - a wait's spin yields the processor before each poll, so a peer that shares it answers at
///   once and the poll after finds the answer.
/// Sockets that must start a read before the next poll or wait (see TcpSocket) register a
/// PollHook: it runs before every poll and wait of the loop, not after the handler that ended
/// a wait.
class AsioPump final : public EventPump, public std::enable_shared_from_this<AsioPump> {
 public:
  /// Longest wait of one pass while nothing is ready.
  static constexpr std::chrono::milliseconds kDefaultIdleWait{20};
  /// Longest a pass after an active one spins before it returns or waits.
  static constexpr std::chrono::microseconds kDefaultSpin{100};
  /// Most handlers one pass runs.
  static constexpr int kMaxHandlersPerPass = 1000;

  explicit AsioPump(std::chrono::milliseconds idleWait = kDefaultIdleWait,
                    std::chrono::microseconds spin = kDefaultSpin);
  ~AsioPump() override;

  /// An exception that a handler raises leaves DoEvents; the handlers still ready run in the
  /// next pass, which counts as one after an active pass.
  void DoEvents() override;
  void DoEventsUntil(const std::function<bool()>& done) override;
  void Post(std::function<void()> work) override;

  asio::io_context& Context() { return io_; }
  /// Calls the hook before the next poll or wait of the loop (once, unless it asks again).
  /// Used on the pump's thread.
  void BeforeNextPoll(std::weak_ptr<PollHook> hook) { hooks_.push_back(std::move(hook)); }
  PendingConnections& Pending() { return pending_; }

  // Counters, read on the pump's thread.
  /// Passes so far that went into the operating system's wait (which returns at once when a
  /// handler is ready).
  std::uint64_t SystemWaits() const { return systemWaits_; }
  /// Passes so far, of DoEvents and DoEventsUntil alike.
  std::uint64_t Passes() const { return passes_; }
  /// Polls so far made by spins.
  std::uint64_t SpinPolls() const { return spinPolls_; }
  /// Processors the thread may run on, as last read.
  int UsableCpus() const { return usableCpus_; }
  /// What the next spin may last.
  std::chrono::microseconds Budget() const { return budget_.Budget(); }

 private:
  using SteadyClock = std::chrono::steady_clock;
  /// One pass; `done` is null for DoEvents.
  void Pass(const std::function<bool()>* done);
  /// Runs the handlers that are ready, at most kMaxHandlersPerPass, stopping early once `done`
  /// holds; returns how many ran.
  std::size_t RunReady(const std::function<bool()>* done);
  /// Spins after an active pass; true when the pass is over (a handler ran, or what it awaits
  /// holds), false when the budget was spent.
  bool Spin(const std::function<bool()>* done, SteadyClock::time_point start, std::chrono::microseconds budget);
  /// The awaited condition holds: the budget learns how long the wait took.
  void WaitEnded(SteadyClock::time_point now) {
    budget_.WaitTook(now - waitingSince_);
    waitingSince_ = {};
  }
  void ReadUsableCpus(SteadyClock::time_point now);
  void RunHooks();

  std::chrono::milliseconds idleWait_;
  SpinBudget budget_;
  /// The last pass ran a handler (or a handler raised an exception out of it).
  bool ranLast_ = false;
  std::uint64_t systemWaits_ = 0;
  std::uint64_t passes_ = 0;
  std::uint64_t spinPolls_ = 0;
  int usableCpus_ = 1;
  SteadyClock::time_point cpusReadAt_{};
  /// Start of the wait under way (the first pass whose condition did not hold); none: epoch.
  SteadyClock::time_point waitingSince_{};
  asio::io_context io_{1};
  // Keeps the loop waiting while no socket operation is outstanding.
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  PendingConnections pending_;
  std::vector<std::weak_ptr<PollHook>> hooks_;
  std::vector<std::weak_ptr<PollHook>> running_;
};

}  // namespace ccdlink::platform
