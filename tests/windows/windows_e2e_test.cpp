// A serving object given no driver, as on an instrument computer: it finds atmcd32d.dll (here
// the simulated camera) by name beside the program and serves it over loopback TCP to a client
// object, which downloads an image equal to what the library holds.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "ccdlink/Platform.h"
#include "support/ServerRig.h"

namespace ccdlink::test {
namespace {

TEST(WindowsServer, WithNoDriverGivenServesTheLibraryFoundByName) {
  ServerRig rig(nullptr);
  ASSERT_NE(rig.Port(), 0) << rig.error;
  auto client = ConnectedClient(rig);
  ASSERT_TRUE(client->Connected());

  int32_t width = 0, height = 0;
  client->GetDetector(width, height);
  ASSERT_EQ(width, 1024);
  ASSERT_EQ(height, 256);
  client->SetAcquisitionMode(1);
  client->SetReadMode(4);
  client->SetImage(1, 1, 1, width, 1, height);
  client->SetExposureTime(0.01f);
  client->StartAcquisition();
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  int32_t status = 0;
  for (client->GetStatus(status); status != ReturnCode::Idle && std::chrono::steady_clock::now() < end;
       client->GetStatus(status)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_EQ(status, ReturnCode::Idle);
  const int32_t size = width * height;
  BoundedArray<int32_t> image(1, size);
  client->GetAcquiredData(image, size);

  // The library is loaded once per process: a driver of our own reaches the server's camera.
  std::vector<int32_t> held(static_cast<std::size_t>(size), -1);
  ASSERT_EQ(CreateLibraryDriver()->GetAcquiredData(held.data(), size), ReturnCode::Success);
  int32_t differing = 0;
  for (int32_t i = 0; i < size; ++i) differing += image[i + 1] != held[static_cast<std::size_t>(i)];
  EXPECT_EQ(differing, 0);
  EXPECT_GT(held[0], 0);

  // The start message in the regional format of the system.
  const auto events = rig.Events();
  ASSERT_FALSE(events.empty());
  const auto clock = CreateSystemClock();
  const std::string prefix = "Log:Server mode started: " + clock->ShortDate(clock->Now());
  EXPECT_EQ(events[0].rfind(prefix, 0), 0u) << events[0];
  client->Disconnect();
  rig.Stop();
}

}  // namespace
}  // namespace ccdlink::test
