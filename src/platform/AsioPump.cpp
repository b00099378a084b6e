// The default event pump and the registry of pending connections.

#include "platform/AsioPump.h"

#include <algorithm>
#include <thread>
#include <utility>
#include <vector>

#include "ccdlink/Platform.h"
#include "platform/Processors.h"

namespace ccdlink::platform {
namespace {

// The sockets that CollectWaits asked are held for one pass only, whichever way it ends: each
// socket holds its pump, so that held beyond the pass (one that ends with posted work, or with
// Asio's) they and the pump would keep one another, still listening or connected, once their
// owner has let them go.
class ReleaseAsked {
 public:
  explicit ReleaseAsked(std::vector<std::pair<std::shared_ptr<Watched>, std::size_t>>& asked) : asked_(asked) {}
  ~ReleaseAsked() { asked_.clear(); }
  ReleaseAsked(const ReleaseAsked&) = delete;
  ReleaseAsked& operator=(const ReleaseAsked&) = delete;

 private:
  std::vector<std::pair<std::shared_ptr<Watched>, std::size_t>>& asked_;
};

}  // namespace

int16_t PendingConnections::Add(asio::ip::tcp::socket socket) {
  // The next free identifier after the last one given; at most 32767 are held at once because
  // every connection is dropped when its announcement returns.
  int16_t id = last_;
  do {
    id = static_cast<int16_t>(id == INT16_MAX ? 1 : id + 1);
  } while (held_.count(id) != 0);
  last_ = id;
  held_.emplace(id, std::move(socket));
  return id;
}

std::optional<asio::ip::tcp::socket> PendingConnections::Take(int16_t id) {
  auto it = held_.find(id);
  if (it == held_.end()) return std::nullopt;
  std::optional<asio::ip::tcp::socket> socket(std::move(it->second));
  held_.erase(it);
  return socket;
}

void PendingConnections::Drop(int16_t id) {
  auto it = held_.find(id);
  if (it == held_.end()) return;
  asio::error_code ignored;
  it->second.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
  it->second.close(ignored);
  held_.erase(it);
}

namespace {

/// How often the processors the thread may run on are read again.
constexpr std::chrono::seconds kCpuReadEvery{1};

}  // namespace

void SpinBudget::WaitTook(std::chrono::nanoseconds took) {
  if (took <= longest_) {
    // A spin of the longest budget catches a wait this short.
    if (budget_ == std::chrono::microseconds::zero()) {
      if (++quickInARow_ < quickToResume_) return;
      // Back on; should it have to be switched off again, coming back takes longer.
      quickInARow_ = 0;
      quickToResume_ = std::min(2 * quickToResume_, kMostResume);
      quickStreak_ = 0;
    }
    budget_ = longest_;
    if (++quickStreak_ >= kPayingStreak) quickToResume_ = kFirstResume;
    return;
  }
  quickInARow_ = 0;
  quickStreak_ = 0;
  if (budget_ == std::chrono::microseconds::zero()) return;
  budget_ /= 2;
  if (budget_ < kLeast) budget_ = std::chrono::microseconds::zero();
}

AsioPump::AsioPump(std::chrono::milliseconds idleWait, std::chrono::microseconds spin)
    : idleWait_(idleWait), budget_(spin), work_(asio::make_work_guard(io_)) {
  ReadUsableCpus(SteadyClock::now());
}

AsioPump::~AsioPump() = default;

void AsioPump::ReadUsableCpus(SteadyClock::time_point now) {
  usableCpus_ = UsableProcessors();
  cpusReadAt_ = now;
}

std::size_t AsioPump::RunPosted(const std::function<bool()>* done, std::size_t most) {
  if (running_.empty()) {
    std::lock_guard<std::mutex> lock(postedMutex_);
    if (posted_.empty()) return 0;
    // Only what was posted before this look runs now: work that posts more cannot keep the
    // pass going.
    running_.swap(posted_);
  }
  std::size_t n = 0;
  while (!running_.empty() && n < most) {
    auto work = std::move(running_.front());
    running_.pop_front();
    ++n;
    ranLast_ = true;
    work();  // a handler that raises leaves the rest for the next pass
    if (done != nullptr && (*done)()) break;
  }
  return n;
}

bool AsioPump::CollectWaits() {
  entries_.clear();
  asked_.clear();
  wakeBy_ = SteadyClock::time_point::max();
  bool asio = false;
  std::size_t kept = 0;
  for (std::size_t i = 0; i < watched_.size(); ++i) {
    auto socket = watched_[i].lock();
    if (!socket) continue;
    watched_[kept++] = watched_[i];
    const std::size_t first = entries_.size();
    socket->AddWaits(entries_, wakeBy_);
    asio = asio || socket->AwaitsAsio();
    if (entries_.size() != first) asked_.emplace_back(std::move(socket), first);
  }
  watched_.resize(kept);
  return asio;
}

std::size_t AsioPump::Dispatch(const std::function<bool()>* done) {
  std::size_t n = 0;
  // A notification may close or drop any socket, this one or another, and may make a pass of
  // its own: the sockets asked are held, and their answers kept, apart from the members while
  // they run. The storage goes back to the members afterwards.
  std::vector<std::pair<std::shared_ptr<Watched>, std::size_t>> asked;
  std::vector<ReadyEntry> entries;
  asked.swap(asked_);
  entries.swap(entries_);
  for (std::size_t i = 0; i < asked.size(); ++i) {
    if (done != nullptr && n > 0 && (*done)()) break;
    const std::size_t first = asked[i].second;
    const std::size_t end = i + 1 < asked.size() ? asked[i + 1].second : entries.size();
    const std::size_t ran = asked[i].first->OnReady(std::span<const ReadyEntry>(entries.data() + first, end - first));
    if (ran != 0) ranLast_ = true;
    n += ran;
  }
  asked.clear();
  if (asked_.capacity() < asked.capacity()) asked_.swap(asked);
  if (entries_.capacity() < entries.capacity()) entries_.swap(entries);
  return n;
}

std::size_t AsioPump::ReadWithoutWaiting(const std::function<bool()>* done) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < watched_.size(); ++i) {
    const auto socket = watched_[i].lock();
    if (!socket) continue;
    const std::size_t ran = socket->ReadWithoutWaiting();
    if (ran != 0) ranLast_ = true;
    n += ran;
    if (n > 0 && done != nullptr && (*done)()) break;
  }
  return n;
}

std::size_t AsioPump::WaitAndRun(std::chrono::milliseconds timeout, const std::function<bool()>* done) {
  const bool asio = CollectWaits();
  const ReleaseAsked release(asked_);
  std::size_t n = 0;
  const auto most = static_cast<std::size_t>(kMaxHandlersPerPass);
  try {
    n += RunPosted(done, most);
    if (n != 0) return n;
    if (asio && entries_.empty()) {
      // Only Asio has something under way: its own wait, which posted work also ends.
      {
        std::lock_guard<std::mutex> lock(postedMutex_);
        if (!posted_.empty()) timeout = std::chrono::milliseconds::zero();
        sleeping_ = Sleep::InAsio;
      }
      n = io_.run_one_for(timeout);
      {
        std::lock_guard<std::mutex> lock(postedMutex_);
        sleeping_ = Sleep::No;
      }
      if (n != 0) ranLast_ = true;
      if (done == nullptr || !(*done)()) n += io_.poll();
      return n + RunPosted(done, most);
    }
    if (asio) timeout = std::min(timeout, std::chrono::milliseconds(1));
    if (wakeBy_ != SteadyClock::time_point::max()) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(wakeBy_ - SteadyClock::now());
      timeout = std::clamp(left, std::chrono::milliseconds::zero(), timeout);
    }
    {
      std::lock_guard<std::mutex> lock(postedMutex_);
      if (!posted_.empty()) timeout = std::chrono::milliseconds::zero();
      sleeping_ = timeout > std::chrono::milliseconds::zero() ? Sleep::ForReadiness : Sleep::No;
    }
    const std::size_t ready = WaitForReadiness(entries_, waker_, timeout);
    {
      std::lock_guard<std::mutex> lock(postedMutex_);
      sleeping_ = Sleep::No;
    }
    if (ready != 0) n += Dispatch(done);
    if (asio && (done == nullptr || !(*done)())) {
      const std::size_t ran = io_.poll();
      if (ran != 0) ranLast_ = true;
      n += ran;
    }
    if (done == nullptr || !(*done)()) n += RunPosted(done, most);
  } catch (...) {
    ranLast_ = true;  // the handler that raised has run
    throw;
  }
  return n;
}

std::size_t AsioPump::RunReady(const std::function<bool()>* done) {
  std::size_t n = 0;
  const auto most = static_cast<std::size_t>(kMaxHandlersPerPass);
  try {
    while (n < most) {
      std::size_t ran = RunPosted(done, most - n);
      if (ran == 0 || done == nullptr || !(*done)()) {
        const bool asio = CollectWaits();
        const ReleaseAsked release(asked_);
        if (!entries_.empty() && WaitForReadiness(entries_, waker_, std::chrono::milliseconds::zero()) != 0) {
          ran += Dispatch(done);
        }
        if (asio) ran += io_.poll();
      }
      if (ran == 0) break;
      ranLast_ = true;
      n += ran;
      if (done != nullptr && (*done)()) break;
    }
  } catch (...) {
    ranLast_ = true;
    throw;
  }
  return n;
}

bool AsioPump::Spin(const std::function<bool()>* done, SteadyClock::time_point start,
                    std::chrono::microseconds budget) {
  const auto end = start + budget;
  const auto most = static_cast<std::size_t>(kMaxHandlersPerPass);
  for (;;) {
    // A wait yields before it looks: a peer on this processor answers at once, and the look
    // after it finds the answer.
    if (done != nullptr) std::this_thread::yield();
    ++spinPolls_;
    std::size_t ran = 0;
    try {
      ran = RunPosted(done, most);
      if (ran == 0 || done == nullptr || !(*done)()) ran += ReadWithoutWaiting(done);
    } catch (...) {
      ranLast_ = true;
      throw;
    }
    if (ran != 0 && (done == nullptr || (*done)())) return true;
    if (SteadyClock::now() >= end) {
      // What only Asio or a look for readiness finds (an accept, room to write, a name
      // resolved) is taken once at the end.
      return RunReady(done) != 0 && (done == nullptr || (*done)());
    }
    if (done == nullptr) std::this_thread::yield();
  }
}

void AsioPump::DoEvents() { Pass(nullptr); }

void AsioPump::DoEventsUntil(const std::function<bool()>& done) { Pass(&done); }

void AsioPump::Pass(const std::function<bool()>* done) {
  // A handler may drop the last other reference to the pump.
  const auto keep = shared_from_this();
  ++passes_;
  const bool afterActive = std::exchange(ranLast_, false);
  if (done != nullptr && (*done)()) {
    // Nothing is awaited: what is ready runs, and the pass neither spins nor waits.
    waitingSince_ = {};
    RunReady(nullptr);
    return;
  }
  const auto start = SteadyClock::now();
  if (start - cpusReadAt_ >= kCpuReadEvery) ReadUsableCpus(start);
  if (done != nullptr && waitingSince_ == SteadyClock::time_point{}) waitingSince_ = start;

  if (afterActive) {
    const bool spin = Budget() > std::chrono::microseconds::zero() && usableCpus_ > 1;
    if (done == nullptr) {
      // Without a condition a pass after an active one never waits: it looks at least once.
      if (spin) {
        Spin(done, start, Budget());
      } else {
        RunReady(nullptr);
      }
      return;
    }
    if (spin) {
      if (Spin(done, start, Budget())) WaitEnded(SteadyClock::now());
      return;
    }
  }

  // The wait returns at once with work that is ready already, so no look goes before it.
  ++systemWaits_;
  const std::size_t n = WaitAndRun(idleWait_, done);
  if (n == 0) return;
  ranLast_ = true;
  if (done == nullptr || !(*done)()) RunReady(done);
  if (done != nullptr && (*done)()) WaitEnded(SteadyClock::now());
}

void AsioPump::Post(std::function<void()> work) {
  Sleep sleeping = Sleep::No;
  {
    std::lock_guard<std::mutex> lock(postedMutex_);
    posted_.push_back(std::move(work));
    sleeping = sleeping_;
  }
  switch (sleeping) {
    case Sleep::No: break;
    case Sleep::ForReadiness: waker_.Wake(); break;
    // Ends Asio's wait; the work itself runs from posted_.
    case Sleep::InAsio: asio::post(io_, [] {}); break;
  }
}

}  // namespace ccdlink::platform

namespace ccdlink {
std::shared_ptr<EventPump> CreateDefaultEventPump() { return std::make_shared<platform::AsioPump>(); }
}  // namespace ccdlink
