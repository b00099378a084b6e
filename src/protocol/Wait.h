#pragma once
// Every wait of a link object: let events run, pass after pass, until a condition holds or a
// deadline passes; and the step of a failure-tolerant stretch. Every wait for a reply goes
// through Exchange::AwaitReply, which keeps the reply's deadline.

#include <cstdint>
#include <functional>
#include <limits>

#include "ccdlink/Clock.h"
#include "ccdlink/EventPump.h"

namespace ccdlink {

/// When a wait gives up: never, or once a clock reaches a point in time.
class Deadline {
 public:
  /// A deadline that has passed already: a wait with it makes one pass.
  Deadline() = default;
  /// A wait without a time limit.
  static Deadline None() {
    Deadline d;
    d.never_ = true;
    return d;
  }
  /// The present time of the clock plus `seconds`. A limit of 0 or less has passed at once; one
  /// beyond the clock's range never passes.
  static Deadline After(Clock& clock, int64_t seconds) {
    Deadline d;
    d.clock_ = &clock;
    const int64_t now = clock.Microseconds();
    int64_t span = 0;
    if (__builtin_mul_overflow(seconds, int64_t{1'000'000}, &span) || __builtin_add_overflow(now, span, &d.at_)) {
      d.at_ = seconds > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
    }
    return d;
  }
  /// The point in time `micros` (on the clock's microsecond scale).
  static Deadline At(Clock& clock, int64_t micros) {
    Deadline d;
    d.clock_ = &clock;
    d.at_ = micros;
    return d;
  }
  /// True once the clock is at or past the deadline.
  bool Passed() const { return !never_ && (clock_ == nullptr || clock_->Microseconds() >= at_); }

 private:
  Clock* clock_ = nullptr;
  int64_t at_ = 0;
  bool never_ = false;
};

/// Lets all pending events run once, then tests the deadline, then the condition; again and
/// again without pause. Returns true when the condition held, false when the deadline passed
/// first: the deadline is tested before the condition, so a condition met in the pass in which
/// the deadline is reached comes too late. Exceptions of the pump leave the wait.
/// Each pass is told the condition, so that it can end as soon as the condition holds.
template <class Done>
bool LetEventsRunUntil(EventPump& pump, Done&& done, const Deadline& deadline = Deadline::None()) {
  const std::function<bool()> test = std::ref(done);
  for (;;) {
    pump.DoEventsUntil(test);
    if (deadline.Passed()) return false;
    if (done()) return true;
  }
}

/// One step of a failure-tolerant stretch: whatever the step raises (the host's handlers and
/// sockets may raise anything) is absorbed, and the caller goes on with its next step.
template <class Step>
void Tolerate(Step&& step) noexcept {
  try {
    step();
  } catch (...) {
  }
}

}  // namespace ccdlink
