#pragma once
/// The present local date and time, and the regional texts of a date.

#include <cstdint>
#include <string>

namespace ccdlink {

/// Local wall-clock time: whole seconds since 1970-01-01 00:00:00 local time. Adding whole
/// seconds is adding to the value.
using LocalTime = int64_t;

/// The clock every time limit and the server's start message read; a test gives a fake one.
class Clock {
 public:
  virtual ~Clock() = default;
  /// The present local date and time, to the whole second.
  virtual LocalTime Now() = 0;
  /// The present local date and time in microseconds on the scale of Now() (Now() * 1e6 plus
  /// the fraction of the second, where the clock reads one). Every time limit is measured on it.
  virtual int64_t Microseconds() { return Now() * 1'000'000; }
  /// The date in the system's regional short form.
  virtual std::string ShortDate(LocalTime t);
  /// The time of day in the system's regional long form.
  virtual std::string LongTime(LocalTime t);
};

/// Seconds since local midnight of t.
inline int64_t SecondsOfDay(LocalTime t) {
  const int64_t r = t % 86400;
  return r < 0 ? r + 86400 : r;
}

}  // namespace ccdlink
