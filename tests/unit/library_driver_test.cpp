// The driver library loader: every function called through the simulated camera's shared
// library, and the errors for a library that cannot be loaded or lacks a function.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "ccdlink/LinkError.h"
#include "ccdlink/Platform.h"
#include "driver/ConstantsAndDeclares.h"
#include "support/DriverCalls.h"

namespace ccdlink {
namespace {

TEST(LibraryDriver, CallsEveryFunctionOfTheLibrary) {
  const auto driver = CreateLibraryDriver(CCDLINK_SIMCAM_PATH);
  // One call of each function (DriverCalls, whose completeness sim_camera_test checks).
  for (const auto& row : test::DriverCalls()) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(row.call(*driver), row.expected);
  }
  // After ShutDown, the library's camera says so.
  int32_t status = 0;
  EXPECT_EQ(driver->GetStatus(&status), ReturnCode::NotInitialized);
}

TEST(LibraryDriver, AcquiresDataThroughTheLibrary) {
  const auto driver = CreateLibraryDriver(CCDLINK_SIMCAM_PATH);
  ASSERT_EQ(driver->Initialize("."), ReturnCode::Success);
  ASSERT_EQ(driver->SetReadMode(kReadFullVerticalBinning), ReturnCode::Success);
  ASSERT_EQ(driver->SetExposureTime(0.0f), ReturnCode::Success);
  ASSERT_EQ(driver->StartAcquisition(), ReturnCode::Success);
  // The library's camera runs on a steady clock: the readout takes a few milliseconds.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  int32_t status = ReturnCode::Acquiring;
  while (status == ReturnCode::Acquiring && std::chrono::steady_clock::now() < deadline) {
    ASSERT_EQ(driver->GetStatus(&status), ReturnCode::Success);
    std::this_thread::yield();
  }
  ASSERT_EQ(status, ReturnCode::Idle);
  std::vector<int32_t> data(1025, -1);
  EXPECT_EQ(driver->GetAcquiredData(data.data(), 1023), ReturnCode::Parameter2Invalid);
  ASSERT_EQ(driver->GetAcquiredData(data.data(), 1025), ReturnCode::Success);
  for (int i = 0; i < 1024; ++i) ASSERT_GT(data[i], 0) << i;
  EXPECT_EQ(data[1024], -1);
  EXPECT_EQ(driver->ShutDown(), ReturnCode::Success);
}

void ExpectError(const std::function<void()>& call, int32_t number, const std::string& text) {
  try {
    call();
    ADD_FAILURE() << "no error raised";
  } catch (const LinkError& e) {
    EXPECT_EQ(e.Number(), number);
    EXPECT_EQ(e.Description(), text);
  }
}

TEST(LibraryDriver, ALibraryThatCannotBeLoadedFailsEachCallWith48) {
  const auto driver = CreateLibraryDriver("/nonexistent/dir/atmcd32d.dll");  // loads nothing yet
  int32_t status = 0;
  for (int attempt = 0; attempt < 2; ++attempt)
    ExpectError([&] { driver->GetStatus(&status); }, 48, "Error in loading DLL");
  ExpectError([&] { driver->Initialize("."); }, 48, "Error in loading DLL");
#ifndef _WIN32
  // The default name (the Windows build puts the simulated camera under it beside the tests).
  ExpectError([&] { CreateLibraryDriver()->ShutDown(); }, 48, "Error in loading DLL");
#endif
}

TEST(LibraryDriver, AFunctionMissingFromTheLibraryFailsWith453) {
#if defined(__linux__)
  const std::string library = "libm.so.6";
#elif defined(_WIN32)
  const std::string library = "kernel32.dll";
#else
  const std::string library;
  GTEST_SKIP() << "needs a system library of known name";
#endif
  const auto driver = CreateLibraryDriver(library);
  ExpectError([&] { driver->SetExposureTime(0.5f); }, 453, "Can't find DLL entry point SetExposureTime in " + library);
  int32_t status = 0;
  ExpectError([&] { driver->GetStatus(&status); }, 453, "Can't find DLL entry point GetStatus in " + library);
  ExpectError([&] { driver->SetExposureTime(0.5f); }, 453, "Can't find DLL entry point SetExposureTime in " + library);
}

}  // namespace
}  // namespace ccdlink
