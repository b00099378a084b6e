// The system's local wall clock and the regional date and time texts, on POSIX systems.

#include <chrono>
#include <ctime>
#include <iomanip>
#include <locale>
#include <sstream>

#include "ccdlink/Platform.h"

namespace ccdlink {
namespace {

std::tm BrokenDown(LocalTime t) {
  const std::time_t tt = static_cast<std::time_t>(t);
  std::tm tm{};
  gmtime_r(&tt, &tm);  // t is already local time
  return tm;
}

std::string Format(LocalTime t, const char* format) {
  const std::tm tm = BrokenDown(t);
  std::ostringstream out;
  try {
    out.imbue(std::locale(""));
  } catch (const std::exception&) {
    // The user's locale is not installed: the classic one.
  }
  out << std::put_time(&tm, format);
  return out.str();
}

// Seconds since 1970 in local time for a moment in UTC seconds.
LocalTime ToLocal(std::time_t utc) {
  std::tm tm{};
  localtime_r(&utc, &tm);
  return static_cast<LocalTime>(timegm(&tm));
}

class SystemClock final : public Clock {
 public:
  LocalTime Now() override { return ToLocal(std::time(nullptr)); }

  // The fraction of the second from the system clock; the offset from UTC to local time is
  // looked up again once a second, so that a time limit costs no time-zone lookup per pass.
  int64_t Microseconds() override {
    using namespace std::chrono;
    const int64_t utc = duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
    const int64_t second = utc / 1'000'000;
    if (second != offsetSecond_) {
      offsetSecond_ = second;
      offset_ = ToLocal(static_cast<std::time_t>(second)) - second;
    }
    return utc + offset_ * 1'000'000;
  }

 private:
  int64_t offsetSecond_ = -1;
  int64_t offset_ = 0;
};

}  // namespace

std::string Clock::ShortDate(LocalTime t) { return Format(t, "%x"); }
std::string Clock::LongTime(LocalTime t) { return Format(t, "%X"); }

std::shared_ptr<Clock> CreateSystemClock() { return std::make_shared<SystemClock>(); }

}  // namespace ccdlink
