// The array-bearing commands end to end with the simulated camera: images acquired and
// downloaded value for value, the pieces they travel in, I2C bursts and track lists.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>

#include "ccdlink/SimulatedCamera.h"
#include "errors/Errors.h"
#include "support/RawClient.h"
#include "support/ServerRig.h"

namespace ccdlink::test {
namespace {

using sim::SimulatedCamera;

constexpr int32_t kIdle = 20073;
constexpr int32_t kReadFullVerticalBinning = 0;

struct ArraysEndToEnd : ::testing::Test {
  // The camera reads this clock through the lambda set in Start, which holds `this`. Declared
  // first, it is destroyed after the camera, the rig and the client.
  std::atomic<double> seconds{0};
  std::shared_ptr<SimulatedCamera> camera;
  std::unique_ptr<ServerRig> rig;
  std::unique_ptr<CcdLink> client;

  void Start(int32_t width, int32_t height) {
    SimulatedCamera::Options o;
    o.width = width;
    o.height = height;
    o.seed = 42;
    o.seconds = [this] { return seconds.load(); };
    camera = std::make_shared<SimulatedCamera>(o);
    rig = std::make_unique<ServerRig>(camera);
    ASSERT_NE(rig->Port(), 0) << rig->error;
    client = ConnectedClient(*rig);
    ASSERT_TRUE(client->Connected());
  }
  // The client goes before its server stops. ImagesDownloadValueForValue also calls this by hand
  // after each case, so it must bear a repeated call: after the last case gtest calls it again,
  // with client already null and rig still set.
  void TearDown() override {
    client.reset();
    if (rig) rig->Stop();
  }
  /// Starts an acquisition through the client and lets the camera's time run past it.
  void Acquire() {
    client->StartAcquisition();
    // Simulated time jumps past the exposure, so no test waits for it. Load and store are separate
    // steps, which is enough because only the test thread writes.
    seconds = seconds + 1000;
    int32_t status = 0;
    client->GetStatus(status);
    ASSERT_EQ(status, kIdle);
  }
  /// The last acquisition as the server's camera holds it.
  std::vector<int32_t> Direct(int32_t size) {
    std::vector<int32_t> v(static_cast<size_t>(size));
    // Asks the driver itself, past the link, so what came over the wire is compared with its
    // source; 20002 is the code a successful read returns here.
    EXPECT_EQ(camera->GetAcquiredData(v.data(), size), 20002);
    return v;
  }
  CcdLinkImpl& Client() { return CcdLinkTestPeer::Of(*client); }
};

TEST_F(ArraysEndToEnd, ImagesDownloadValueForValue) {
  // Depth: piece requests in flight; the server answers each in order.
  struct Case {
    int32_t width, height, lower, depth;
  };
  // The cases mix both lower bounds with several depths. 1000 x 3 makes 3000 values, so its last
  // piece is short (952 values) and its depth of 8 exceeds the three pieces there are.
  for (const Case& c : {Case{1024, 256, 1, 1}, Case{1024, 256, 0, 1}, Case{2048, 2048, 1, 1}, Case{2048, 2048, 0, 32},
                        Case{1000, 3, 1, 8}}) {
    SCOPED_TRACE(testing::Message() << c.width << " x " << c.height << ", depth " << c.depth);
    Start(c.width, c.height);
    Acquire();
    client->PipelineDepth(c.depth);
    const int32_t size = c.width * c.height;
    BoundedArray<int32_t> image(c.lower, c.lower + size - 1);
    int32_t pieces = 0;
    client->AcquiredDataProgress([&](int32_t done, int32_t total) {
      ++pieces;
      EXPECT_EQ(total, size);
      // Progress is cumulative and capped at the size: 3000 values report 1024, 2048, 3000.
      EXPECT_EQ(done, std::min(pieces * 1024, size));
    });
    client->GetAcquiredData(image, size);
    EXPECT_EQ(pieces, (size + 1023) / 1024);
    const std::vector<int32_t> expected = Direct(size);
    ASSERT_TRUE(image.Values() == expected);
    // Two blank images would also be equal, so the camera must have produced some signal.
    EXPECT_GT(*std::max_element(expected.begin(), expected.end()), 0);
    TearDown();
  }
}

TEST_F(ArraysEndToEnd, PiecesCountedByTheServersEvents) {
  Start(1024, 256);
  client->SetReadMode(kReadFullVerticalBinning);
  Acquire();
  const std::vector<int32_t> spectrum = Direct(1024);
  struct Case {
    int32_t size;
    size_t exchanges;
  };
  ASSERT_TRUE(rig->WaitForCount("Idle", 4));  // connected, SetReadMode, StartAcquisition, GetStatus
  // Drops the events of the set-up, so that the counts below start from nothing.
  rig->TakeEvents();
  // One exchange for command 4 and one for each piece of up to 1024 values: 2500 values need 1 + 3
  // = 4.
  for (const Case& c : {Case{1024, 2}, Case{1025, 3}, Case{2500, 4}}) {
    BoundedArray<int32_t> data(1, c.size);
    client->GetAcquiredData(data, c.size);
    ASSERT_TRUE(rig->WaitForCount("Idle", c.exchanges));
    // Command 4 and the pieces raise no Log.
    std::vector<std::string> expected;
    for (size_t i = 0; i < c.exchanges; ++i) expected.insert(expected.end(), {"Busy", "Idle"});
    EXPECT_EQ(rig->TakeEvents(), expected) << c.size;
    EXPECT_TRUE(std::equal(spectrum.begin(), spectrum.end(), data.data()));
    // Beyond what the camera produced the server's store was zero-filled.
    EXPECT_TRUE(std::all_of(data.data() + 1024, data.data() + c.size, [](int32_t v) { return v == 0; }));
  }
}

TEST_F(ArraysEndToEnd, RawPiecePastTheStoredImageIs20205) {
  Start(1024, 256);
  ASSERT_TRUE(rig->WaitForCount("Idle", 1));
  client->Disconnect();
  // The raw connection must wait until the server has seen the client go, or it would come as a
  // second client.
  ASSERT_TRUE(rig->WaitForCount("Disconnected", 2));
  RawClient raw(rig->Port());
  ASSERT_TRUE(raw.Connected());
  // Both reply sizes are a 26-byte head and the payload: 26 + 4 = 30 for the stored count, 26 + 48
  // = 74 for a piece.
  auto exchange = [&raw](const Bytes& frame, size_t replySize) {
    raw.Send(frame);
    return raw.Read(replySize);
  };
  // The store holds 5 values, whatever the camera said of the request (nothing acquired yet).
  const Bytes stored = exchange(MakeFrame(mGETACQUIREDDATA, 0, LE(5)), 30);
  ASSERT_EQ(stored.size(), 30u);
  EXPECT_EQ(stored[10], mGETACQUIREDDATA);
  Bytes piece = Concat({LE(1), LE(10)});
  // The request reaches past the five stored values. It is padded to 48 bytes, and the refusal has
  // a payload of the same length, all zero.
  piece.resize(48, 0);
  EXPECT_EQ(exchange(MakeFrame(mSENDACQUIREDDATA, 0, piece), 74), MakeFrame(mSENDACQUIREDDATA, 20205, Bytes(48, 0)));
}

TEST_F(ArraysEndToEnd, I2CBurstsThroughTheCamera) {
  Start(1024, 256);
  uint8_t address = 0x50;
  int32_t count = 3;
  BoundedArray<uint8_t> written(1, std::vector<uint8_t>{0xDE, 0xAD, 0x01});
  client->I2CBurstWrite(address, count, written);
  // One byte of address, four of count and the three data bytes.
  EXPECT_EQ(Client().exchange.mtypSendHead.lngDataSize, 8);
  EXPECT_EQ(camera->CurrentSettings().lastI2CWrite, (std::vector<uint8_t>{0xDE, 0xAD, 0x01}));

  count = 4;
  BoundedArray<uint8_t> read(0, std::vector<uint8_t>(16, 0xFF));
  client->I2CBurstRead(address, count, read);
  // The whole array travels, not just the four bytes asked for: 1 + 4 + 16 = 21.
  EXPECT_EQ(Client().exchange.mtypSendHead.lngDataSize, 21);
  // The array was filled with 0xFF, so zeros after the three written bytes show that the reply
  // replaced all 16 elements.
  std::vector<uint8_t> expected(16, 0);
  expected[0] = 0xDE;
  expected[1] = 0xAD;
  expected[2] = 0x01;
  EXPECT_EQ(read.Values(), expected);

  // A device that is not there: the camera's code reaches the client.
  address = 0x33;
  try {
    client->I2CBurstRead(address, count, read);
    FAIL();
  } catch (const LinkError& e) {
    EXPECT_EQ(e.Code(), 20081);
  }
  // One Idle for connecting and one for each of the three commands, the failed read among them.
  ASSERT_TRUE(rig->WaitForCount("Idle", 4));
  const auto events = rig->Events();
  EXPECT_EQ(std::count(events.begin(), events.end(), "Log:I2CBurstWrite"), 1);
  EXPECT_EQ(std::count(events.begin(), events.end(), "Log:I2CBurstRead"), 2);
}

TEST_F(ArraysEndToEnd, TrackAndAreaLists) {
  Start(1024, 256);
  int32_t tracks = 2;
  BoundedArray<int32_t> list(1, std::vector<int32_t>{10, 20, 30, 40});
  client->SetRandomTrack(tracks, list);
  // Four bytes for the number of tracks and 4 x 4 for the list.
  EXPECT_EQ(Client().exchange.mtypSendHead.lngDataSize, 20);
  EXPECT_EQ(camera->CurrentSettings().randomTracks, (std::vector<int32_t>{10, 20, 30, 40}));

  int32_t areas = 1;
  BoundedArray<int32_t> area(0, std::vector<int32_t>{1, 1, 1, 512, 1, 64});
  client->SetComplexImage(areas, area);
  ASSERT_EQ(camera->CurrentSettings().complexAreas.size(), 1u);
  EXPECT_EQ(camera->CurrentSettings().complexAreas[0], (SimulatedCamera::Area{1, 1, 1, 512, 1, 64}));

  // Three tracks with four values: the server refuses before the camera could read past them.
  tracks = 3;
  try {
    client->SetRandomTrack(tracks, list);
    FAIL();
  } catch (const LinkError& e) {
    EXPECT_EQ(e.Code(), 20066);
    EXPECT_EQ(e.Description(), "Invalid number of tracks.");
  }
  // The list from the first call is still there, so the refused one changed nothing in the camera.
  EXPECT_EQ(camera->CurrentSettings().randomTracks, (std::vector<int32_t>{10, 20, 30, 40}));
  ASSERT_TRUE(rig->WaitForCount("Idle", 4));
  const auto events = rig->Events();
  // The refused command is logged as well, hence two.
  EXPECT_EQ(std::count(events.begin(), events.end(), "Log:SetRandomTrack"), 2);
  EXPECT_EQ(std::count(events.begin(), events.end(), "Log:SetComplexImage"), 1);
}

}  // namespace
}  // namespace ccdlink::test
