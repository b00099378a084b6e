#pragma once
// The default event pump: its own wait for the readiness of the sockets it watches and for
// posted work, Asio's run loop for what Asio does for the sockets (resolving names, opening
// connections); and the registry through which a listening socket hands an incoming connection
// to the data socket that accepts it.

#include <asio.hpp>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "ccdlink/EventPump.h"
#include "platform/Readiness.h"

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

/// A socket whose readiness the pump watches itself: the pump asks it what it awaits before
/// every wait, and hands it the answer. Reads, writes and accepts happen on readiness, so a
/// socket is read only when the system has said there is something to read (or, in a spin, on
/// a processor of its own, where a read that finds nothing costs less than a wait).
class Watched {
 public:
  virtual ~Watched() = default;
  /// Adds the sockets it awaits now to `entries`, and lowers `wakeBy` to when it must be asked
  /// again although nothing is ready (a retry after a failure).
  virtual void AddWaits(std::vector<ReadyEntry>& entries, std::chrono::steady_clock::time_point& wakeBy) = 0;
  /// The answers for the entries it added; returns how many notifications ran. Another
  /// socket's notification may have closed or replaced what an entry was for.
  virtual std::size_t OnReady(std::span<const ReadyEntry> answers) = 0;
  /// A spin's look: reads what its connection has without waiting; returns how many
  /// notifications ran (a receive, or the close of a connection whose peer has gone).
  virtual std::size_t ReadWithoutWaiting() = 0;
  /// True while it has an operation under way that only Asio's own wait completes (a name
  /// being resolved, a connection being opened).
  virtual bool AwaitsAsio() const = 0;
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

/// One pass of DoEvents runs every handler that is ready: posted work, and the notifications
/// of the sockets that the system reports ready (bounded, so that a peer that never stops
/// sending cannot keep a pass from returning). What a pass does when none is ready depends on
/// the pass before it:
/// - After a pass that ran a handler, it may spin: try the connections' reads, yield the
///   processor, try again, for at most the spin budget (not at all where the thread may use one
///   processor only, or the budget is spent), and return once a handler has run or the budget
///   is over, having waited in the operating system not at all. During an exchange of requests
///   and replies the next frame usually arrives within tens of microseconds, sooner than a
///   thread that slept is woken.
/// - Otherwise it waits in the operating system, for at most the idle bound, until a socket is
///   ready or work is posted, runs what became ready, and returns. Readiness and posted work end
///   the wait at once. A DoEvents after an active pass that does not spin looks without waiting.
/// A pump with nothing happening therefore sleeps in every pass but the first, and costs no
/// processor time while idle.
///
/// Outside a spin a socket is read only once the system has reported it readable: a wait on
/// one processor goes from its send straight into the system's wait, and from the wake-up
/// straight to the read that brings the frame. ReadAttempts and EmptyReads count them.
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
/// - a wait's spin yields the processor before each look, so a peer that shares it answers at
///   once and the look after finds the answer.
/// Asio runs what the sockets leave to it (resolving a name, opening a connection): while any
/// such operation is under way the pump waits in Asio's run loop instead, looking at the
/// watched sockets at least every millisecond when there are any.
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
  /// Watches the socket's readiness from now on, for as long as it lives. Used on the pump's
  /// thread.
  void Watch(std::weak_ptr<Watched> socket) { watched_.push_back(std::move(socket)); }
  PendingConnections& Pending() { return pending_; }
  /// Counts a read of a connection; `empty`: it found nothing to read.
  void CountRead(bool empty) {
    ++readAttempts_;
    if (empty) ++emptyReads_;
  }

  // Counters, read on the pump's thread.
  /// Passes so far that went into the operating system's wait (which returns at once when a
  /// handler is ready).
  std::uint64_t SystemWaits() const { return systemWaits_; }
  /// Passes so far, of DoEvents and DoEventsUntil alike.
  std::uint64_t Passes() const { return passes_; }
  /// Polls so far made by spins.
  std::uint64_t SpinPolls() const { return spinPolls_; }
  /// Reads of connections so far, and those of them that found nothing to read (which happen
  /// only in spins).
  std::uint64_t ReadAttempts() const { return readAttempts_; }
  std::uint64_t EmptyReads() const { return emptyReads_; }
  /// Processors the thread may run on, as last read.
  int UsableCpus() const { return usableCpus_; }
  /// What the next spin may last.
  std::chrono::microseconds Budget() const { return budget_.Budget(); }

 private:
  using SteadyClock = std::chrono::steady_clock;
  /// One pass; `done` is null for DoEvents.
  void Pass(const std::function<bool()>* done);
  /// Runs the handlers that are ready, at most kMaxHandlersPerPass, stopping early once `done`
  /// holds; returns how many ran. Looks at the sockets without waiting.
  std::size_t RunReady(const std::function<bool()>* done);
  /// Waits up to `timeout` for readiness or posted work, then runs what became ready (one
  /// round); returns how many handlers ran.
  std::size_t WaitAndRun(std::chrono::milliseconds timeout, const std::function<bool()>* done);
  /// Runs posted work, stopping early once `done` holds; returns how many ran.
  std::size_t RunPosted(const std::function<bool()>* done, std::size_t most);
  /// Asks the watched sockets what they await; drops those that have gone. True when some
  /// socket has an operation under way in Asio.
  bool CollectWaits();
  /// Hands the answers to the sockets; returns how many notifications ran.
  std::size_t Dispatch(const std::function<bool()>* done);
  /// A spin's look at the connections; returns how many notifications ran.
  std::size_t ReadWithoutWaiting(const std::function<bool()>* done);
  /// Spins after an active pass; true when the pass is over (a handler ran, or what it awaits
  /// holds), false when the budget was spent.
  bool Spin(const std::function<bool()>* done, SteadyClock::time_point start, std::chrono::microseconds budget);
  /// The awaited condition holds: the budget learns how long the wait took.
  void WaitEnded(SteadyClock::time_point now) {
    budget_.WaitTook(now - waitingSince_);
    waitingSince_ = {};
  }
  void ReadUsableCpus(SteadyClock::time_point now);

  std::chrono::milliseconds idleWait_;
  SpinBudget budget_;
  /// The last pass ran a handler (or a handler raised an exception out of it).
  bool ranLast_ = false;
  std::uint64_t systemWaits_ = 0;
  std::uint64_t passes_ = 0;
  std::uint64_t spinPolls_ = 0;
  std::uint64_t readAttempts_ = 0;
  std::uint64_t emptyReads_ = 0;
  int usableCpus_ = 1;
  SteadyClock::time_point cpusReadAt_{};
  /// Start of the wait under way (the first pass whose condition did not hold); none: epoch.
  SteadyClock::time_point waitingSince_{};
  asio::io_context io_{1};
  // Keeps Asio's loop waiting while no operation of its own is outstanding.
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  PendingConnections pending_;
  std::vector<std::weak_ptr<Watched>> watched_;
  /// The sockets asked in the last CollectWaits, and where their entries begin.
  std::vector<std::pair<std::shared_ptr<Watched>, std::size_t>> asked_;
  std::vector<ReadyEntry> entries_;
  SteadyClock::time_point wakeBy_{};
  Waker waker_;
  /// Work posted and not yet run, and where the pump sleeps (a post wakes it there).
  enum class Sleep { No, ForReadiness, InAsio };
  std::mutex postedMutex_;
  std::deque<std::function<void()>> posted_;
  Sleep sleeping_ = Sleep::No;
  /// Posted work taken out of posted_ that is still to run (after a handler raised).
  std::deque<std::function<void()>> running_;
};

}  // namespace ccdlink::platform
