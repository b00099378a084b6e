// The array-bearing commands against the scriptable socket and the recording driver: the image
// in pieces, I2C bursts, the lists, and the answers to requests the server cannot honour.

#include <gtest/gtest.h>

#include "commands/CommandContext.h"
#include "support/LinkRig.h"

namespace ccdlink::test {
namespace {

int32_t PixelAt(int32_t index) { return index * 3 - 40000; }

struct Arrays : ::testing::Test, LinkRig {
  /// Requests the client sent, as (code, payload).
  std::vector<std::pair<int16_t, Bytes>> requests;

  /// Client role: every request is answered on the next pass by `answer`.
  void Answer(std::function<Bytes(int16_t, const Bytes&)> answer) {
    parts.data->onSend = [this, answer](const Bytes& frame) {
      const auto code = static_cast<int16_t>(frame[10] | frame[11] << 8);
      Bytes payload(frame.begin() + 24, frame.end() - 2);
      requests.emplace_back(code, payload);
      Bytes reply = answer(code, payload);
      parts.pump->Post([this, reply] { parts.data->DeliverReceive(reply); });
    };
  }
  /// A server that stores an image of `stored` values and serves its pieces.
  void ImageServer(int32_t stored, int32_t pieceCode = 20002) {
    Answer([stored, pieceCode](int16_t code, const Bytes& p) {
      if (code == mGETACQUIREDDATA) return MakeFrame(code, 20002, Bytes(4, 0));
      const int32_t first = GetLong(p.data()), n = GetLong(p.data() + 4);
      Bytes reply(p.size(), 0);
      if (first + n - 1 > stored) return MakeFrame(code, ReturnCode::DataAccessError, reply);
      for (int32_t i = 0; i < n; ++i) PutLong(reply.data() + 8 + 4 * i, PixelAt(first + i));
      return MakeFrame(code, pieceCode, reply);
    });
  }
};

TEST_F(Arrays, ImageTravelsInPiecesOfAtMost1024) {
  struct Case {
    int32_t size;
    std::vector<std::pair<int32_t, int32_t>> pieces;
  };
  for (const Case& c : {Case{1024, {{1, 1024}}}, Case{1025, {{1, 1024}, {1025, 1}}},
                        Case{2500, {{1, 1024}, {1025, 1024}, {2049, 452}}}}) {
    requests.clear();
    ImageServer(c.size);
    std::vector<std::pair<int32_t, int32_t>> progress;
    link->AcquiredDataProgress([&](int32_t done, int32_t total) { progress.emplace_back(done, total); });
    BoundedArray<int32_t> image(1, c.size);
    link->GetAcquiredData(image, c.size);

    ASSERT_EQ(requests.size(), c.pieces.size() + 1) << c.size;
    EXPECT_EQ(requests[0], (std::pair<int16_t, Bytes>{mGETACQUIREDDATA, LE(c.size)}));
    for (size_t i = 0; i < c.pieces.size(); ++i) {
      const auto [first, n] = c.pieces[i];
      Bytes expected = Concat({LE(first), LE(n)});
      expected.resize(8 + 4 * static_cast<size_t>(n), 0);
      EXPECT_EQ(requests[i + 1], (std::pair<int16_t, Bytes>{mSENDACQUIREDDATA, expected})) << i;
      EXPECT_EQ(progress.at(i), (std::pair<int32_t, int32_t>{first + n - 1, c.size}));
    }
    for (int32_t i = 1; i <= c.size; ++i) ASSERT_EQ(image[i], PixelAt(i)) << i;
  }
}

TEST_F(Arrays, ImageCopiedFromTheCallersLowerBound) {
  for (int32_t lower : {0, 1, -5}) {
    ImageServer(3);
    BoundedArray<int32_t> image(lower, lower + 2);
    link->GetAcquiredData(image, 3);
    EXPECT_EQ(image.Values(), (std::vector<int32_t>{PixelAt(1), PixelAt(2), PixelAt(3)})) << lower;
  }
}

TEST_F(Arrays, ArrayEndingInsideAPieceGetsWhatFitsThenOutOfRange) {
  ImageServer(2500);
  BoundedArray<int32_t> image(1, 1500);
  try {
    link->GetAcquiredData(image, 2500);
    FAIL();
  } catch (const LinkError& e) {
    EXPECT_EQ(e.Number(), kErrSubscriptOutOfRange);
  }
  EXPECT_EQ(requests.size(), 3u);  // command 4 and two pieces; the third is not asked for
  for (int32_t i = 1; i <= 1500; ++i) ASSERT_EQ(image[i], PixelAt(i)) << i;
  EXPECT_EQ(image.size(), 1500u);
}

TEST_F(Arrays, ImageIntoCallersMemoryFillsItFromTheStartAndNeverPastItsEnd) {
  ImageServer(2500);
  std::vector<int32_t> memory(2500 + 2, 77);  // two guard values after the span
  link->GetAcquiredData(std::span<int32_t>(memory.data(), 2500), 2500);
  for (int32_t i = 0; i < 2500; ++i) ASSERT_EQ(memory[static_cast<size_t>(i)], PixelAt(i + 1)) << i;
  EXPECT_EQ(memory[2500], 77);

  // Memory that ends inside a piece gets what fits, then the out-of-range error.
  requests.clear();
  std::vector<int32_t> shorter(1500 + 1, 77);
  try {
    link->GetAcquiredData(std::span<int32_t>(shorter.data(), 1500), 2500);
    FAIL();
  } catch (const LinkError& e) {
    EXPECT_EQ(e.Number(), kErrSubscriptOutOfRange);
  }
  EXPECT_EQ(requests.size(), 3u);
  EXPECT_EQ(shorter[1499], PixelAt(1500));
  EXPECT_EQ(shorter[1500], 77);
}

TEST_F(Arrays, ArrayNeverDimensionedFailsBeforeAnythingIsSent) {
  ImageServer(10);
  BoundedArray<int32_t> none;
  BoundedArray<uint8_t> noBytes;
  uint8_t address = 0x50;
  int32_t count = 2;
  const std::vector<std::function<void()>> calls = {
      [&] { link->I2CBurstRead(address, count, noBytes); },
      [&] { link->I2CBurstWrite(address, count, noBytes); },
      [&] { link->SetComplexImage(count, none); },
      [&] { link->SetRandomTrack(count, none); },
  };
  for (const auto& call : calls) {
    try {
      call();
      ADD_FAILURE();
    } catch (const LinkError& e) {
      EXPECT_EQ(e.Number(), kErrSubscriptOutOfRange);
    }
  }
  EXPECT_TRUE(parts.data->sent.empty());
}

// A request whose frame would be larger than a server takes goes nowhere: refused at once,
// with the sizes, instead of being sent whole and waiting out the time limit.
TEST_F(Arrays, ARequestLargerThanAServerTakesIsRefusedBeforeAnythingIsSent) {
  ImageServer(10);
  link->ResponseTimeout(0);  // a request that went out would end at once, unanswered
  constexpr int32_t kMax = kMaxFrameSize;
  // One value or byte more than the largest frame holds.
  BoundedArray<int32_t> list(1, (kMax - 26 - 4) / 4 + 1);
  BoundedArray<uint8_t> bytes(0, kMax - 26 - 5);
  uint8_t address = 0x50;
  int32_t count = 2;
  const std::vector<std::function<void()>> calls = {
      [&] { link->SetRandomTrack(count, list); },
      [&] { link->SetComplexImage(count, list); },
      [&] { link->I2CBurstWrite(address, count, bytes); },
      [&] { link->I2CBurstRead(address, count, bytes); },
  };
  for (const auto& call : calls) {
    try {
      call();
      ADD_FAILURE();
    } catch (const LinkError& e) {
      EXPECT_EQ(e.Number(), kErrInvalidCall);
      EXPECT_NE(e.Description().find("larger than a server takes (67108864 bytes)"), std::string::npos)
          << e.Description();
    }
  }
  EXPECT_EQ(parts.data->sendAttempts, 0);
  EXPECT_EQ(parts.pump->passes, 0);
  // The largest frame a server takes is sent.
  ByteArray largest(static_cast<size_t>(kMax - 26));
  int32_t errorReturn = 0;
  EXPECT_THROW(d->exchange.Transact(mSETRANDOMTRACK, errorReturn, largest, kMax - 26), LinkError);
  EXPECT_EQ(parts.data->sendAttempts, 1);
}

// The image's array is first used when the first piece is copied: command 4 and that piece
// travel, then the call fails; an error of command 4 is raised as itself.
TEST_F(Arrays, ImageArrayNeverDimensionedFailsAfterTheFirstPiece) {
  ImageServer(10);
  BoundedArray<int32_t> none;
  try {
    link->GetAcquiredData(none, 10);
    FAIL();
  } catch (const LinkError& e) {
    EXPECT_EQ(e.Number(), kErrSubscriptOutOfRange);
  }
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].first, mGETACQUIREDDATA);
  EXPECT_EQ(requests[1].first, mSENDACQUIREDDATA);

  requests.clear();
  Answer([](int16_t code, const Bytes& p) { return MakeFrame(code, 20075, Bytes(p.size(), 0)); });
  try {
    link->GetAcquiredData(none, 10);
    FAIL();
  } catch (const LinkError& e) {
    EXPECT_EQ(e.Description(), "Camera was not initialized.");
  }
  EXPECT_EQ(requests.size(), 1u);
}

TEST_F(Arrays, PiecePastTheStoredImageRaises20205) {
  ImageServer(1500);  // the server holds less than the client asks for
  BoundedArray<int32_t> image(1, 2500);
  try {
    link->GetAcquiredData(image, 2500);
    FAIL();
  } catch (const LinkError& e) {
    EXPECT_EQ(e.Number(), static_cast<int32_t>(0x80044EEDu));
    EXPECT_EQ(e.Description(), "A data access error has occurred.");
  }
  EXPECT_EQ(image[1024], PixelAt(1024));  // earlier pieces stay
  EXPECT_EQ(image[1025], 0);
}

TEST_F(Arrays, CommandFourRefusedAsksForNoPiece) {
  Answer([](int16_t code, const Bytes& p) { return MakeFrame(code, 20072, Bytes(p.size(), 0)); });
  BoundedArray<int32_t> image(1, 5);
  EXPECT_THROW(link->GetAcquiredData(image, 5), LinkError);
  EXPECT_EQ(requests.size(), 1u);
}

TEST_F(Arrays, ServerStoresTheImageAndServesPieces) {
  d->server.slots.mlngArg1 = 77;
  EXPECT_EQ(Serve(mGETACQUIREDDATA, LE(5)), MakeFrame(mGETACQUIREDDATA, 20002, Bytes(4, 0)));
  EXPECT_EQ(d->server.slots.mlngArg1, 77);  // lngSize went by value
  ASSERT_EQ(d->server.slots.mlngArgDataArray.LowerBound(), 1);
  ASSERT_EQ(d->server.slots.mlngArgDataArray.UpperBound(), 5);
  EXPECT_EQ(driver->Calls().at(0).longs, std::vector<int32_t>{5});

  Bytes request = Concat({LE(2), LE(3)});
  request.resize(8 + 12, 0);
  Bytes values;
  for (int32_t i = 1; i <= 3; ++i) values = Concat({values, LE(FakeDriver::ImageValue(7, i))});
  EXPECT_EQ(Serve(mSENDACQUIREDDATA, request), MakeFrame(mSENDACQUIREDDATA, 20002, Concat({Bytes(8, 0), values})));
  // The same piece again, and in any order: the store is kept.
  EXPECT_EQ(Serve(mSENDACQUIREDDATA, request).size(), 26u + 20u);
  EXPECT_EQ(events.Take(), (std::vector<std::string>{"Idle", "Busy", "Idle", "Busy", "Idle", "Busy"}));
}

TEST_F(Arrays, ServerPieceRequestsItCannotHonour) {
  Serve(mGETACQUIREDDATA, LE(5));
  auto piece = [](int32_t first, int32_t count, size_t size) {
    Bytes p = Concat({LE(first), LE(count)});
    p.resize(size, 0);
    return p;
  };
  const Bytes cases[] = {
      piece(1, 10, 48),                           // past the stored image
      piece(0, 1, 12),                            // first index below 1
      piece(-3, 1, 12), piece(1, -1, 8),          // negative count
      piece(1, 2, 12),                            // size not 8 + 4 x count
      piece(1, 1, 40),  piece(INT32_MAX, 2, 16),  // first + count - 1 overflows
      Bytes{1, 0, 0},                             // shorter than first index and count
  };
  for (const Bytes& p : cases) {
    EXPECT_EQ(Serve(mSENDACQUIREDDATA, p),
              MakeFrame(mSENDACQUIREDDATA, ReturnCode::DataAccessError, Bytes(p.size(), 0)));
  }
  // A store never filled has nothing to give.
  d->server.slots.mlngArgDataArray.Erase();
  EXPECT_EQ(Serve(mSENDACQUIREDDATA, piece(1, 1, 12)),
            MakeFrame(mSENDACQUIREDDATA, ReturnCode::DataAccessError, Bytes(12, 0)));
}

TEST_F(Arrays, ServerCommandFourWithoutASizeItCanStore) {
  Serve(mGETACQUIREDDATA, LE(3));
  for (int32_t size : {0, -1}) {
    EXPECT_TRUE(Serve(mGETACQUIREDDATA, LE(size)).empty()) << size;
  }
  EXPECT_EQ(d->server.slots.mlngArgDataArray.UpperBound(), 3);
  EXPECT_EQ(driver->Calls().size(), 1u);
  // A request without its size is answered with the first parameter's code.
  EXPECT_EQ(Serve(mGETACQUIREDDATA, {}), MakeFrame(mGETACQUIREDDATA, 20066, {}));
  EXPECT_EQ(d->server.slots.mlngArgDataArray.UpperBound(), 3);
  EXPECT_EQ(driver->Calls().size(), 1u);
}

// A size beyond the server's limit is refused without allocating or calling the driver, and
// the image stored before goes with it: a piece asked for next is refused, not taken from it.
TEST_F(Arrays, ServerCommandFourBeyondTheLimitDropsTheStoredImage) {
  link->MaxImageValues(1 << 20);
  for (const int32_t size : {(1 << 20) + 1, INT32_MAX}) {
    SCOPED_TRACE(size);
    ASSERT_EQ(Serve(mGETACQUIREDDATA, LE(3)), MakeFrame(mGETACQUIREDDATA, 20002, Bytes(4, 0)));
    EXPECT_EQ(Serve(mGETACQUIREDDATA, LE(size)), MakeFrame(mGETACQUIREDDATA, 20010, Bytes(4, 0)));
    EXPECT_FALSE(d->server.slots.mlngArgDataArray.Dimensioned());
    EXPECT_EQ(Serve(mSENDACQUIREDDATA, Concat({LE(1), LE(1), LE(0)})),
              MakeFrame(mSENDACQUIREDDATA, ReturnCode::DataAccessError, Bytes(12, 0)));
  }
  EXPECT_EQ(driver->Names(), (std::vector<std::string>{"GetAcquiredData", "GetAcquiredData"}));
}

TEST_F(Arrays, I2CReadSends21BytesAndOverwritesTheWholeArray) {
  uint8_t address = 0x50;
  int32_t count = 4;
  BoundedArray<uint8_t> data(1, std::vector<uint8_t>(16, 0xFF));
  Bytes back(21, 0);
  for (int i = 0; i < 4; ++i) back[5 + static_cast<size_t>(i)] = static_cast<uint8_t>(0xA0 + i);
  Answer([&back](int16_t code, const Bytes&) { return MakeFrame(code, 20002, back); });
  link->I2CBurstRead(address, count, data);
  EXPECT_EQ(requests.at(0), (std::pair<int16_t, Bytes>{mI2CBURSTREAD, Concat({{0x50}, LE(4), Bytes(16, 0)})}));
  EXPECT_EQ(data.Values(), Bytes(back.begin() + 5, back.end()));
  EXPECT_EQ(address, 0x50);
  EXPECT_EQ(count, 4);
}

TEST_F(Arrays, ServerI2CReadReturnsTheBufferWithUnwrittenBytesZero) {
  const Bytes reply = Serve(mI2CBURSTREAD, Concat({{0x50}, LE(4), Bytes(16, 0x77)}));
  EXPECT_EQ(reply, MakeFrame(mI2CBURSTREAD, 20002, Concat({Bytes(5, 0), {0x11, 0x22, 0x33, 0x44}, Bytes(12, 0)})));
  EXPECT_EQ(driver->Calls().at(0).longs, (std::vector<int32_t>{0x50, 4}));
  EXPECT_EQ(d->server.slots.mbytArgDataArray.UpperBound(), 15);
  EXPECT_EQ(events.Take(), (std::vector<std::string>{"Idle", "Busy", "Log:I2CBurstRead"}));
}

TEST_F(Arrays, I2CWriteSendsTheBytesAndTheServerHandsThemOver) {
  uint8_t address = 0x20;
  int32_t count = 3;
  BoundedArray<uint8_t> data(7, std::vector<uint8_t>{9, 8, 7});
  Answer([](int16_t code, const Bytes& p) { return MakeFrame(code, 20002, Bytes(p.size(), 0)); });
  link->I2CBurstWrite(address, count, data);
  const Bytes payload = Concat({{0x20}, LE(3), {9, 8, 7}});
  ASSERT_EQ(requests.at(0), (std::pair<int16_t, Bytes>{mI2CBURSTWRITE, payload}));

  EXPECT_EQ(Serve(mI2CBURSTWRITE, payload), MakeFrame(mI2CBURSTWRITE, 20002, Bytes(8, 0)));
  EXPECT_EQ(driver->Calls().at(0).bytes, (Bytes{9, 8, 7}));
  EXPECT_EQ(events.Take(), (std::vector<std::string>{"Idle", "Busy", "Log:I2CBurstWrite"}));
}

TEST_F(Arrays, ServerI2CCountBeyondTheBufferIsRefused) {
  for (int16_t code : {mI2CBURSTREAD, mI2CBURSTWRITE}) {
    for (int32_t count : {17, -1, INT32_MAX}) {
      const Bytes p = Concat({{0x50}, LE(count), Bytes(16, 1)});
      EXPECT_EQ(Serve(code, p), MakeFrame(code, 20067, Bytes(21, 0))) << code << " " << count;
    }
    // Exactly the buffer is fine.
    EXPECT_EQ(Serve(code, Concat({{0x50}, LE(16), Bytes(16, 1)})).size(), 26u + 21u);
  }
  EXPECT_EQ(driver->Names(), (std::vector<std::string>{"I2CBurstRead", "I2CBurstWrite"}));
}

TEST_F(Arrays, ServerRequestsWithoutAnArrayPartGetNoReply) {
  for (int16_t code : {mI2CBURSTREAD, mI2CBURSTWRITE}) {
    EXPECT_TRUE(Serve(code, Concat({{0x50}, LE(0)})).empty());
    EXPECT_TRUE(Serve(code, {0x50}).empty());
  }
  for (int16_t code : {mSETCOMPLEXIMAGE, mSETRANDOMTRACK}) {
    EXPECT_TRUE(Serve(code, LE(0)).empty());
    EXPECT_TRUE(Serve(code, {}).empty());
  }
  EXPECT_TRUE(driver->Calls().empty());
}

TEST_F(Arrays, RandomTrackSendsCountAndValues) {
  int32_t tracks = 2;
  BoundedArray<int32_t> list(3, std::vector<int32_t>{10, 20, 30, 40});
  Answer([](int16_t code, const Bytes& p) { return MakeFrame(code, 20002, Bytes(p.size(), 0)); });
  link->SetRandomTrack(tracks, list);
  const Bytes payload = Concat({LE(2), LE(10), LE(20), LE(30), LE(40)});
  ASSERT_EQ(requests.at(0), (std::pair<int16_t, Bytes>{mSETRANDOMTRACK, payload}));

  EXPECT_EQ(Serve(mSETRANDOMTRACK, payload), MakeFrame(mSETRANDOMTRACK, 20002, Bytes(20, 0)));
  EXPECT_EQ(d->server.slots.mlngArgTrackArray.LowerBound(), 0);
  EXPECT_EQ(d->server.slots.mlngArgTrackArray.UpperBound(), 3);
  const DriverCall call = driver->Calls().at(0);
  EXPECT_EQ(call.name, "SetRandomTracks");
  EXPECT_EQ(call.longs, std::vector<int32_t>{2});
  EXPECT_EQ(call.values, (std::vector<int32_t>{10, 20, 30, 40}));
  EXPECT_EQ(events.Take(), (std::vector<std::string>{"Idle", "Busy", "Log:SetRandomTrack"}));
}

TEST_F(Arrays, ServerListsTheDriverWouldReadPastAreRefused) {
  struct Case {
    int16_t code;
    Bytes payload;
  };
  const Case cases[] = {
      {mSETCOMPLEXIMAGE, Concat({LE(1), Bytes(7, 0)})},   // not a whole number of values
      {mSETCOMPLEXIMAGE, Concat({LE(2), Bytes(24, 0)})},  // 2 areas need 12 values
      {mSETCOMPLEXIMAGE, Concat({LE(-1), Bytes(24, 0)})},
      {mSETRANDOMTRACK, Concat({LE(3), Bytes(20, 0)})},  // 3 tracks need 6 values
      {mSETRANDOMTRACK, Concat({LE(INT32_MAX), Bytes(8, 0)})},
      {mSETRANDOMTRACK, Concat({LE(1), Bytes(9, 0)})},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Serve(c.code, c.payload), MakeFrame(c.code, 20066, Bytes(c.payload.size(), 0)));
  }
  EXPECT_TRUE(driver->Calls().empty());
  Serve(mSETCOMPLEXIMAGE, Concat({LE(1), LE(1), LE(1), LE(1), LE(64), LE(1), LE(8)}));
  EXPECT_EQ(driver->Calls().at(0).values, (std::vector<int32_t>{1, 1, 1, 64, 1, 8}));
}

}  // namespace
}  // namespace ccdlink::test
