// The Windows side of the platform seams: the system clock and its regional texts, the texts of
// socket errors, and the tools' files and memory through the system's own calls.

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "Demo.h"
#include "Options.h"
#include "OutputFiles.h"
#include "PixelBuffer.h"
#include "System.h"
#include "ccdlink/Platform.h"
#include "support/FitsContent.h"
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

TEST(WindowsClock, MicrosecondsAreTheSameLocalClockFinerThanTheSecond) {
  const auto clock = CreateSystemClock();
  const int64_t first = clock->Microseconds();
  EXPECT_NEAR(static_cast<double>(first) / 1e6, static_cast<double>(clock->Now()), 2.0);
  // The next reading that differs comes within the system's tick, not a second later.
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  int64_t next = first;
  while (next == first && std::chrono::steady_clock::now() < giveUp) next = clock->Microseconds();
  EXPECT_GT(next, first);
  EXPECT_LT(next - first, 500'000);
}

TEST(WindowsClock, DateAndTimeTextsCarryTheFieldsOfTheTime) {
  using namespace std::chrono;
  // 2023-11-25 13:04:09 local time: every field a different figure.
  const LocalTime t =
      duration_cast<seconds>(sys_days{year{2023} / 11 / 25}.time_since_epoch()).count() + 13 * 3600 + 4 * 60 + 9;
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

tools::Frame Spectrum(std::initializer_list<int32_t> values) {
  tools::Frame frame;
  frame.width = static_cast<int32_t>(values.size());
  frame.height = 1;
  frame.spectral = true;
  frame.values = tools::PixelBuffer(values);
  return frame;
}

void WriteAll(tools::OutputFiles& files, const tools::Frame& frame) {
  std::vector<std::string> warnings;
  files.Write(frame, tools::Cancellation{}, warnings);
  files.Commit(warnings);
  EXPECT_TRUE(warnings.empty());
}

TEST(WindowsFiles, OutputsAreWrittenAsBytesAndReplacedWholeThroughTheSystemsCalls) {
  test::TempDir dir("ccdlink-windows");
  // Windows separators and a folder to make; lines end in \n alone, as on any other system.
  const std::string path = dir.path + "\\night 1\\out.csv";
  {
    tools::OutputFiles files({path}, false);
    WriteAll(files, Spectrum({7, 8}));
  }
  EXPECT_EQ(Read(path), "pixel,value\n1,7\n2,8\n");
  {
    tools::OutputFiles files({path}, true);
    WriteAll(files, Spectrum({-1}));
  }
  EXPECT_EQ(Read(path), "pixel,value\n1,-1\n");
  EXPECT_EQ(dir.Entries(), std::vector<std::string>{"night 1"});
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path + "\\night 1"), {}), 1) << "no temporary file";

  // A file made read-only through its attribute is refused before anything is written.
  ASSERT_TRUE(::SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_READONLY));
  try {
    tools::OutputFiles files({path}, true);
    ADD_FAILURE() << "accepted";
  } catch (const tools::UsageError& e) {
    EXPECT_NE(std::string(e.what()).find("read-only"), std::string::npos) << e.what();
  }
  ::SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);

  EXPECT_TRUE(tools::CanWriteIn(dir.path));
  EXPECT_FALSE(tools::CanWriteIn(dir.path + "\\missing"));
  EXPECT_EQ(dir.Entries(), std::vector<std::string>{"night 1"});
}

TEST(WindowsFiles, TheDemoWritesFitsAndPngFiles) {
  test::TempDir dir("ccdlink-windows-demo");
  tools::DemoOptions options;
  options.directory = dir.path + "\\demo";
  options.width = 64;
  options.height = 16;
  tools::Cancellation never;
  ASSERT_EQ(tools::RunDemo(options, never), 0);
  std::vector<std::string> files;
  for (const auto& e : std::filesystem::directory_iterator(options.directory))
    files.push_back(e.path().filename().string());
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{"demo-image.fits", "demo-image.png", "demo-spectrum.fits",
                                             "demo-spectrum.png"}));
  const test::FitsContent image = test::ReadFits(options.directory + "\\demo-image.fits");
  EXPECT_EQ(image.status, 0);
  EXPECT_EQ(image.axes, (std::vector<long>{64, 16}));
  EXPECT_EQ(image.keys.count("INSTRUME") ? image.keys.at("INSTRUME") : "(missing)", "simulated camera");
  EXPECT_EQ(Read(options.directory + "\\demo-spectrum.png").substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
}

// Winsock's codes in the system's words where it has them, and in ours where it has none (as
// under Wine): never Asio's placeholder.
TEST(WindowsSockets, APortInUseIsToldWithItsNumberAndText) {
  auto pump = CreateDefaultEventPump();
  auto first = CreateTcpSocket(pump);
  first->LocalAddress("127.0.0.1");
  first->LocalPort(0);
  first->Listen();
  auto second = CreateTcpSocket(pump);
  second->LocalAddress("127.0.0.1");
  second->LocalPort(static_cast<int16_t>(first->ListeningPort()));
  try {
    second->Listen();
    ADD_FAILURE() << "a second socket listens on the port";
  } catch (const LinkError& e) {
    EXPECT_EQ(e.Number(), 10048);  // WSAEADDRINUSE
    const std::string text = e.Description();
    EXPECT_FALSE(text.empty());
    EXPECT_EQ(text.find("asio"), std::string::npos) << text;
    EXPECT_NE(text.back(), '.') << text;
    EXPECT_EQ(text.find('\n'), std::string::npos) << text;
  }
}

TEST(WindowsMemory, PixelsAreZeroUntilWrittenAndASizeBeyondTheAddressSpaceIsRefused) {
  tools::PixelBuffer pixels(std::size_t{16} << 20);  // 64 MiB
  EXPECT_EQ(pixels[0], 0);
  EXPECT_EQ(pixels[pixels.size() - 1], 0);
  pixels[pixels.size() / 2] = 42;
  EXPECT_EQ(pixels[pixels.size() / 2], 42);
#if !defined(_WIN64)
  // Nearly 4 GiB: more than a 32-bit program can address, whatever the computer has.
  EXPECT_THROW(tools::PixelBuffer(std::size_t{0x3FFF'FFFF}), tools::ImageTooLarge);
#endif
}

}  // namespace
}  // namespace ccdlink
