// The system's local wall clock and the regional date and time texts.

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

class SystemClock final : public Clock {
 public:
  LocalTime Now() override {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    return static_cast<LocalTime>(timegm(&tm));
  }
};

}  // namespace

std::string Clock::ShortDate(LocalTime t) { return Format(t, "%x"); }
std::string Clock::LongTime(LocalTime t) { return Format(t, "%X"); }

std::shared_ptr<Clock> CreateSystemClock() { return std::make_shared<SystemClock>(); }

}  // namespace ccdlink
