// The default event pump and the registry of pending connections.

#include "platform/AsioPump.h"

#include <algorithm>
#include <thread>
#include <utility>

#include "ccdlink/Platform.h"
#include "platform/Processors.h"

namespace ccdlink::platform {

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

void AsioPump::RunHooks() {
  if (hooks_.empty()) return;
  running_.swap(hooks_);
  for (std::size_t i = 0; i < running_.size(); ++i) {
    try {
      if (const auto hook = running_[i].lock(); hook && !hook->BeforePoll()) hooks_.push_back(running_[i]);
    } catch (...) {
      // The hook that raised and those after it are called again before the next poll.
      hooks_.insert(hooks_.end(), running_.begin() + static_cast<std::ptrdiff_t>(i), running_.end());
      running_.clear();
      throw;
    }
  }
  running_.clear();
}

std::size_t AsioPump::RunReady(const std::function<bool()>* done) {
  std::size_t n = 0;
  try {
    while (n < static_cast<std::size_t>(kMaxHandlersPerPass) && (RunHooks(), io_.poll_one() != 0)) {
      ++n;
      ranLast_ = true;
      if (done != nullptr && (*done)()) break;
    }
  } catch (...) {
    ranLast_ = true;  // the handler that raised has run
    throw;
  }
  return n;
}

bool AsioPump::Spin(const std::function<bool()>* done, SteadyClock::time_point start,
                    std::chrono::microseconds budget) {
  const auto end = start + budget;
  for (;;) {
    // A wait yields before it polls: a peer on this processor answers at once, and the poll
    // after it finds the answer.
    if (done != nullptr) std::this_thread::yield();
    ++spinPolls_;
    if (RunReady(done) != 0 && (done == nullptr || (*done)())) return true;
    if (SteadyClock::now() >= end) return false;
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
    if (done == nullptr) {
      // Without a condition a pass after an active one never waits: it polls at least once.
      if (Budget() > std::chrono::microseconds::zero() && usableCpus_ > 1) {
        Spin(done, start, Budget());
      } else {
        RunReady(nullptr);
      }
      return;
    }
    if (Budget() > std::chrono::microseconds::zero() && usableCpus_ > 1) {
      if (Spin(done, start, Budget())) WaitEnded(SteadyClock::now());
      return;
    }
  }

  // The wait returns at once with a handler that is ready already, so no poll goes before it.
  ++systemWaits_;
  std::size_t n = 0;
  try {
    RunHooks();
    n = io_.run_one_for(idleWait_);
  } catch (...) {
    ranLast_ = true;
    throw;
  }
  if (n == 0) return;
  ranLast_ = true;
  if (done == nullptr || !(*done)()) RunReady(done);
  if (done != nullptr && (*done)()) WaitEnded(SteadyClock::now());
}

void AsioPump::Post(std::function<void()> work) { asio::post(io_, std::move(work)); }

}  // namespace ccdlink::platform

namespace ccdlink {
std::shared_ptr<EventPump> CreateDefaultEventPump() { return std::make_shared<platform::AsioPump>(); }
}  // namespace ccdlink
