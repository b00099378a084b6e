// The system's local wall clock and the regional date and time texts, on Windows.

#include <windows.h>

#include <cstdint>

#include "ccdlink/Platform.h"

namespace ccdlink {
namespace {

// Windows counts time in FILETIME ticks of 100 ns since 1601-01-01.
constexpr int64_t kTicksPerSecond = 10'000'000;
constexpr int64_t kTicksFrom1601To1970 = 116'444'736'000'000'000;

int64_t Ticks(const FILETIME& f) {
  return static_cast<int64_t>((static_cast<uint64_t>(f.dwHighDateTime) << 32) | f.dwLowDateTime);
}

/// The present local wall-clock time in ticks since 1601-01-01 00:00 local time. The system
/// converts with the time zone and daylight saving rule in force now, which is the right one
/// for the present moment. A reading finer than the second is this value's remainder.
int64_t LocalTicksNow() {
  FILETIME utc{};
  ::GetSystemTimeAsFileTime(&utc);
  FILETIME local{};
  if (!::FileTimeToLocalFileTime(&utc, &local)) return Ticks(utc);
  return Ticks(local);
}

/// The calendar fields of a local time, without any zone conversion (t is local already).
SYSTEMTIME Fields(LocalTime t) {
  const uint64_t ticks = static_cast<uint64_t>(t * kTicksPerSecond + kTicksFrom1601To1970);
  FILETIME f{};
  f.dwLowDateTime = static_cast<DWORD>(ticks & 0xFFFFFFFFu);
  f.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
  SYSTEMTIME st{};
  ::FileTimeToSystemTime(&f, &st);
  return st;
}

/// UTF-8 of a text the system gave in UTF-16.
std::string Utf8(const wchar_t* text) {
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (n <= 1) return {};
  std::string out(static_cast<std::size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
  out.resize(static_cast<std::size_t>(n - 1));
  return out;
}

class SystemClock final : public Clock {
 public:
  LocalTime Now() override { return (LocalTicksNow() - kTicksFrom1601To1970) / kTicksPerSecond; }
  int64_t Microseconds() override { return (LocalTicksNow() - kTicksFrom1601To1970) / 10; }
};

}  // namespace

// The user's short date and long time formats, from the regional settings.
std::string Clock::ShortDate(LocalTime t) {
  const SYSTEMTIME st = Fields(t);
  wchar_t text[128] = {};
  if (::GetDateFormatEx(LOCALE_NAME_USER_DEFAULT, DATE_SHORTDATE, &st, nullptr, text, 128, nullptr) == 0) return {};
  return Utf8(text);
}

std::string Clock::LongTime(LocalTime t) {
  const SYSTEMTIME st = Fields(t);
  wchar_t text[128] = {};
  if (::GetTimeFormatEx(LOCALE_NAME_USER_DEFAULT, 0, &st, nullptr, text, 128) == 0) return {};
  return Utf8(text);
}

std::shared_ptr<Clock> CreateSystemClock() { return std::make_shared<SystemClock>(); }

}  // namespace ccdlink
