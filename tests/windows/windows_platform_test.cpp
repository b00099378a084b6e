// The Windows side of the platform seams: the system clock and its regional texts, and the
// tools' files (replaced whole on a system whose rename does not replace, CSV only).

#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "System.h"
#include "Writers.h"
#include "ccdlink/Platform.h"
#include "support/TempDir.h"

namespace ccdlink {
namespace {

/// Seconds since 1970 of a calendar time, taken as it stands (no zone).
int64_t Seconds(const SYSTEMTIME& st) {
  FILETIME f{};
  ::SystemTimeToFileTime(&st, &f);
  const int64_t ticks = static_cast<int64_t>((static_cast<uint64_t>(f.dwHighDateTime) << 32) | f.dwLowDateTime);
  return (ticks - 116'444'736'000'000'000) / 10'000'000;
}

TEST(WindowsClock, NowIsTheLocalWallClockToTheSecond) {
  SYSTEMTIME local{}, utc{};
  ::GetLocalTime(&local);
  ::GetSystemTime(&utc);
  const int64_t now = CreateSystemClock()->Now();
  EXPECT_NEAR(static_cast<double>(now), static_cast<double>(Seconds(local)), 2.0);
  // Local time differs from UTC by whole quarter hours, at most 14 hours.
  const int64_t offset = now - Seconds(utc);
  const int64_t quarter = (offset + 450) / 900 * 900;
  EXPECT_LE(std::llabs(offset - quarter), 2) << offset;
  EXPECT_LE(std::llabs(quarter), 14 * 3600) << offset;
}

TEST(WindowsClock, DateAndTimeTextsCarryTheFieldsOfTheTime) {
  using namespace std::chrono;
  // 2023-11-25 13:04:09 local time: every field a different figure.
  const LocalTime t = duration_cast<seconds>(sys_days{year{2023} / 11 / 25}.time_since_epoch()).count() + 13 * 3600 + 4 * 60 + 9;
  const auto clock = CreateSystemClock();
  const std::string date = clock->ShortDate(t);
  const std::string time = clock->LongTime(t);
  EXPECT_NE(date.find("25"), std::string::npos) << date;
  EXPECT_NE(date.find("11"), std::string::npos) << date;
  EXPECT_NE(date.find("23"), std::string::npos) << date;
  EXPECT_NE(time.find("04"), std::string::npos) << time;
  EXPECT_NE(time.find("09"), std::string::npos) << time;
  EXPECT_TRUE(time.find("13") != std::string::npos || time.find('1') != std::string::npos) << time;
}

std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(WindowsFiles, AFileIsReplacedWholeAndNoTemporaryFileStays) {
  test::TempDir dir("ccdlink-windows");
  // Windows separators, and bytes that a text-mode write would change.
  const std::string path = dir.path + "\\out.csv";
  tools::WriteFileAtomically(path, {'o', 'l', 'd', '\n'});
  tools::WriteFileAtomically(path, {'n', 'e', 'w', '\n', '\r', 0x1a, '!'});
  EXPECT_EQ(Read(path), std::string("new\n\r\x1a!", 7));
  EXPECT_EQ(dir.Entries(), std::vector<std::string>{"out.csv"});

  // A folder in the way of the rename: the temporary file goes again.
  std::filesystem::create_directory(dir.path + "\\taken");
  EXPECT_THROW(tools::WriteFileAtomically(dir.path + "\\taken", {1, 2, 3}), std::runtime_error);
  EXPECT_THROW(tools::WriteFileAtomically(dir.path + "\\missing\\out.csv", {1, 2, 3}), std::runtime_error);
  EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"out.csv", "taken"}));

  EXPECT_TRUE(tools::CanWriteIn(dir.path));
  EXPECT_FALSE(tools::CanWriteIn(dir.path + "\\missing"));
  EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"out.csv", "taken"}));
}

#if !CCDLINK_TOOLS_FITS_PNG
TEST(WindowsFiles, FitsAndPngAreRefusedInOneLineAndCsvIsWritten) {
  tools::Frame frame;
  frame.width = 2;
  frame.height = 1;
  frame.spectral = true;
  frame.values = {7, 8};
  for (const auto format : {tools::FileFormat::Fits, tools::FileFormat::Png}) {
    try {
      tools::Encode(frame, format);
      ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
      const std::string what = e.what();
      EXPECT_EQ(what.find('\n'), std::string::npos);
      EXPECT_NE(what.find(".csv"), std::string::npos) << what;
    }
  }
  const auto csv = tools::Encode(frame, tools::FileFormat::Csv);
  EXPECT_EQ(std::string(csv.begin(), csv.end()), "pixel,value\n0,7\n1,8\n");
}
#endif

}  // namespace
}  // namespace ccdlink
