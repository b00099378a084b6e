/*
 * Turns seconds since 1970 into UTC timestamp text and back, with integer calendar arithmetic.
 * UtcTimestamp reads the system clock in whole milliseconds and leaves the formatting to
 * TimestampOf, which splits the time into a day number and the seconds within that day and gets
 * the date from CivilFromDays. TimestampSeconds goes the other way, from parsed fields through
 * DaysFromCivil.
 */
#include "Timestamp.h"

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <ctime>

namespace ccdlink::tools {
namespace {

// Days since 1970-01-01 of a date of the proleptic Gregorian calendar (H. Hinnant's
// days_from_civil), and back: no time zone or locale of the system enters.
int64_t DaysFromCivil(int64_t y, int64_t m, int64_t d) {
  // Counting years from March puts the leap day last: January and February belong to the year
  // before, so 1970-01-01 is computed as year 1969 with doy 306 and comes out as day 0.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

void CivilFromDays(int64_t z, int& y, int& m, int& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y = static_cast<int>(yoe + era * 400 + (m <= 2));
}

}  // namespace

std::string UtcTimestamp() {
  const auto now = std::chrono::system_clock::now();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  return TimestampOf(static_cast<double>(ms) / 1000);
}

std::string TimestampOf(double seconds, bool compact) {
  const auto ms = static_cast<int64_t>(std::llround(seconds * 1000));
  // Rounds down, also before 1970: -1 ms gives second -1 and 999 ms, printed as
  // 1969-12-31T23:59:59.999.
  const int64_t secs = ms >= 0 ? ms / 1000 : (ms - 999) / 1000;
  const int64_t days = secs >= 0 ? secs / 86400 : (secs - 86399) / 86400;
  const int64_t inDay = secs - days * 86400;
  int y = 0, mo = 0, d = 0;
  CivilFromDays(days, y, mo, d);
  const int h = static_cast<int>(inDay / 3600), mi = static_cast<int>(inDay / 60 % 60),
            s = static_cast<int>(inDay % 60);
  char buf[96];
  if (compact) {
    std::snprintf(buf, sizeof buf, "%04d%02d%02dT%02d%02d%02d", y, mo, d, h, mi, s);
  } else {
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03d", y, mo, d, h, mi, s,
                  static_cast<int>(ms - secs * 1000));
  }
  return buf;
}

std::optional<double> TimestampSeconds(const std::string& t) {
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, n = 0;
  double s = 0;
  // %n stores the number of characters read, so text after the seconds is refused. Seconds below
  // 61 let a leap second (60) through.
  if (std::sscanf(t.c_str(), "%4d-%2d-%2dT%2d:%2d:%lf%n", &y, &mo, &d, &h, &mi, &s, &n) != 6 ||
      n != static_cast<int>(t.size()) || mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s < 0 ||
      s >= 61) {
    return std::nullopt;
  }
  return static_cast<double>(DaysFromCivil(y, mo, d) * 86400 + h * 3600 + mi * 60) + s;
}

}  // namespace ccdlink::tools
