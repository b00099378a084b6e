// The bulk download end to end with the simulated camera over loopback: the same image, value
// for value, as the pieces bring, in two exchanges; and pieces, told once, from a server that
// does not send bulk.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>

#include "ccdlink/SimulatedCamera.h"
#include "commands/ServerAbilities.h"
#include "support/ServerRig.h"

namespace ccdlink::test {
namespace {

using commands::ServerAbilities;
using sim::SimulatedCamera;

constexpr int32_t kIdle = 20073;
constexpr int32_t kKinetics = 3;

struct BulkEndToEnd : ::testing::Test {
  std::atomic<double> seconds{0};
  std::shared_ptr<SimulatedCamera> camera;
  std::unique_ptr<ServerRig> rig;
  std::unique_ptr<CcdLink> client;
  EventRecorder events;

  void Start(int32_t width, int32_t height, bool serverSendsBulk = true) {
    SimulatedCamera::Options o;
    o.width = width;
    o.height = height;
    o.seed = 7;
    o.seconds = [this] { return seconds.load(); };
    camera = std::make_shared<SimulatedCamera>(o);
    rig = std::make_unique<ServerRig>(
        camera, [serverSendsBulk](CcdLink& l) { CcdLinkTestPeer::Of(l).commands.sendsBulk = serverSendsBulk; });
    ASSERT_NE(rig->Port(), 0) << rig->error;
    client = ConnectedClient(*rig);
    ASSERT_TRUE(client->Connected());
    client->Events(&events);
  }
  void TearDown() override {
    client.reset();
    if (rig) rig->Stop();
  }
  void Acquire(int32_t kinetics) {
    if (kinetics > 1) {
      client->SetAcquisitionMode(kKinetics);
      client->SetNumberKinetics(kinetics);
    }
    client->StartAcquisition();
    seconds = seconds + 1000;
    int32_t status = 0;
    client->GetStatus(status);
    ASSERT_EQ(status, kIdle);
  }
  /// Downloads `size` values into an array from `lower`; the progress calls are kept.
  std::vector<int32_t> Download(bool bulk, int32_t size, int32_t lower, std::vector<int32_t>* progress = nullptr) {
    client->BulkDownload(bulk);
    BoundedArray<int32_t> image(lower, lower + size - 1);
    client->AcquiredDataProgress([&](int32_t done, int32_t total) {
      EXPECT_EQ(total, size);
      if (progress) progress->push_back(done);
    });
    client->GetAcquiredData(image, size);
    return image.Values();
  }
  ServerAbilities::Seen SendsBulk() { return CcdLinkTestPeer::Of(*client).commands.abilities.sendsBulk; }
};

TEST_F(BulkEndToEnd, TheSameImageAsThePiecesInTwoExchanges) {
  struct Case {
    int32_t width, height, kinetics, lower;
  };
  // One frame exactly; two, the second short; a series of five; a tiny one; from lower bound 0.
  for (const Case& c : {Case{1024, 1024, 1, 1}, Case{1100, 1000, 1, 1}, Case{512, 512, 5, 1}, Case{7, 3, 1, 0},
                        Case{1030, 1030, 1, 0}}) {
    SCOPED_TRACE(testing::Message() << c.width << " x " << c.height << " x " << c.kinetics << " from " << c.lower);
    Start(c.width, c.height);
    Acquire(c.kinetics);
    const int32_t size = c.width * c.height * c.kinetics;
    const std::vector<int32_t> pieces = Download(false, size, c.lower);
    ASSERT_TRUE(rig->WaitForCount("Idle", 4 + (size + 1023) / 1024 + (c.kinetics > 1 ? 2 : 0)));
    rig->TakeEvents();

    std::vector<int32_t> progress;
    const std::vector<int32_t> bulk = Download(true, size, c.lower, &progress);
    ASSERT_TRUE(bulk == pieces);
    EXPECT_GT(*std::max_element(bulk.begin(), bulk.end()), 0);
    // Command 4 and the bulk request, nothing else.
    ASSERT_TRUE(rig->WaitFor([](const std::vector<std::string>& e) { return e.size() >= 4; }));
    EXPECT_EQ(rig->TakeEvents(), (std::vector<std::string>{"Busy", "Idle", "Busy", "Idle"}));
    // One progress call per frame of up to 1 Mi values, the last with all of them.
    std::vector<int32_t> frames;
    for (int32_t done = 0; done < size;) frames.push_back(done = std::min(done + 1024 * 1024, size));
    EXPECT_EQ(progress, frames);
    EXPECT_EQ(SendsBulk(), ServerAbilities::Seen::Yes);
    EXPECT_TRUE(events.Take().empty());
    // The link goes on as before.
    int32_t status = 0;
    client->GetStatus(status);
    EXPECT_EQ(status, kIdle);
    TearDown();
  }
}

TEST_F(BulkEndToEnd, AServerThatDoesNotSendBulkGivesThePiecesToldOnce) {
  Start(1024, 200, false);
  Acquire(1);
  const int32_t size = 1024 * 200;
  const std::vector<int32_t> pieces = Download(false, size, 1);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    rig->TakeEvents();
    EXPECT_TRUE(Download(true, size, 1) == pieces);
    EXPECT_EQ(SendsBulk(), ServerAbilities::Seen::No);
    // Command 4 and every piece.
    ASSERT_TRUE(rig->WaitForCount("Idle", 1 + 200));
    const std::vector<std::string> seen = events.Take();
    if (round == 0) {
      ASSERT_EQ(seen.size(), 1u);
      EXPECT_NE(seen[0].find("Notice:the server does not send images in bulk"), std::string::npos) << seen[0];
    } else {
      EXPECT_TRUE(seen.empty());
    }
  }
  // A new connection finds out again.
  client->Disconnect();
  std::string address = "127.0.0.1";
  int16_t port = rig->Port();
  int32_t timeout = 5;
  client->Connect(address, port, timeout);
  EXPECT_EQ(SendsBulk(), ServerAbilities::Seen::Unknown);
}

}  // namespace
}  // namespace ccdlink::test
