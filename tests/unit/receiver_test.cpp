// Reassembly of frames from pieces of the byte stream.

#include <gtest/gtest.h>

#include <set>

#include "protocol/FrameReceiver.h"
#include "support/StandIns.h"

namespace ccdlink::test {
namespace {

// The receiver alone, on bytes: the flags it reads and sets, and its own state.
struct ReceiverTest : ::testing::Test {
  LinkFlags flags;
  FrameReceiver r{flags};

  const Bytes payload = {1, 2, 3, 4};
  const Bytes frame = MakeFrame(mGETTEMPERATURE, 20002, {1, 2, 3, 4, 5, 6, 7, 8});
  const Bytes framePayload = {1, 2, 3, 4, 5, 6, 7, 8};

  void Deliver(const Bytes& b) { r.mdssData_ReceiveByte(b); }
  void Deliver(const Bytes& b, size_t from, size_t to) {
    r.mdssData_ReceiveByte(std::span<const uint8_t>(b.data() + from, to - from));
  }
  /// A client with its request sent, waiting for the reply.
  void AwaitReply() {
    flags.mblnClient = kTrue;
    flags.mblnAwaitingResponse = kTrue;
    r.mlngReceivedCount = 0;
  }
  /// The frame was taken as the reply: flag down, payload and header in place, receiver idle.
  void ExpectCompleted(const Bytes& f, const Bytes& p) {
    EXPECT_EQ(flags.mblnAwaitingResponse, kFalse);
    EXPECT_EQ(r.mlngReceivedCount, 0);
    EXPECT_EQ(r.mbytReceivedData, p);
    EXPECT_EQ(r.mtypReceiveHead.intCommand, GetInteger(f.data() + 10));
    EXPECT_EQ(r.mtypReceiveHead.lngErrorReturn, GetLong(f.data() + 12));
    EXPECT_EQ(r.mtypReceiveHead.lngDataSize, GetLong(f.data() + 16));
  }
  /// Header bytes with the given size fields, then a few payload bytes.
  static Bytes Header(int32_t messageSize, int32_t dataSize) {
    return Concat({{0xAA, 0, 0, 0},
                   LE(messageSize),
                   {0xAB, 0, 13, 0},
                   LE(20002),
                   LE(dataSize),
                   {0xAC, 0xAD, 0, 0},
                   {9, 9, 9, 9}});
  }
};

TEST_F(ReceiverTest, FrameInOneNotificationIsCompleteAtItsEnd) {
  AwaitReply();
  Deliver(frame);
  ExpectCompleted(frame, framePayload);
  EXPECT_EQ(r.mbytChunk, frame);
  EXPECT_EQ(r.mtypReceiveTail.bytETX, 0xAE);
  EXPECT_EQ(r.mtypReceiveTail.bytEOM, 0xAF);
}

TEST_F(ReceiverTest, FrameSplitAnywhereIsCompleteOnlyWithItsLastByte) {
  for (size_t cut = 1; cut < frame.size(); ++cut) {
    SCOPED_TRACE(cut);
    r.mbytReceivedData = {0x55};
    AwaitReply();
    Deliver(frame, 0, cut);
    EXPECT_EQ(flags.mblnAwaitingResponse, kTrue);
    EXPECT_EQ(r.mlngReceivedCount, static_cast<int32_t>(cut));
    EXPECT_EQ(r.mbytReceivedData, Bytes{0x55});
    Deliver(frame, cut, frame.size());
    ExpectCompleted(frame, framePayload);
  }
}

TEST_F(ReceiverTest, FrameInThreePiecesSplitAnywhere) {
  const Bytes f = MakeFrame(mGETSTATUS, 20002, payload);
  for (size_t a = 1; a + 1 < f.size(); ++a) {
    for (size_t b = a + 1; b < f.size(); ++b) {
      SCOPED_TRACE(testing::Message() << a << "," << b);
      r.mbytReceivedData.clear();
      AwaitReply();
      Deliver(f, 0, a);
      Deliver(f, a, b);
      ASSERT_EQ(flags.mblnAwaitingResponse, kTrue);
      ASSERT_EQ(r.mlngReceivedCount, static_cast<int32_t>(b));
      Deliver(f, b, f.size());
      ExpectCompleted(f, payload);
    }
  }
}

TEST_F(ReceiverTest, ByteByByteInTheServerRole) {
  flags.mblnClient = kFalse;
  for (size_t i = 0; i < frame.size(); ++i) {
    EXPECT_EQ(flags.mblnRequestPending, kFalse) << i;
    Deliver(frame, i, i + 1);
  }
  EXPECT_EQ(flags.mblnRequestPending, kTrue);
  EXPECT_EQ(r.mbytReceivedData, framePayload);
  EXPECT_EQ(r.mlngReceivedCount, 0);
}

TEST_F(ReceiverTest, WrongHeaderMarkerDropsEverythingAt24Bytes) {
  for (size_t offset : {0u, 8u, 20u, 21u}) {
    SCOPED_TRACE(offset);
    AwaitReply();
    r.mbytReceivedData = {0x55};
    Bytes bad = frame;
    bad[offset] = 0x00;
    Deliver(bad, 0, 23);
    EXPECT_EQ(r.mlngReceivedCount, 23);
    Deliver(bad, 23, bad.size());
    EXPECT_EQ(r.mlngReceivedCount, 0);
    EXPECT_EQ(flags.mblnAwaitingResponse, kTrue);
    EXPECT_EQ(r.mbytReceivedData, Bytes{0x55});
    // The rejected header stays for inspection.
    Bytes head(24);
    WriteHead(r.mtypReceiveHead, head.data());
    EXPECT_EQ(head[offset], 0x00);
    // The stream is in step again with the next frame.
    Deliver(frame);
    ExpectCompleted(frame, framePayload);
  }
}

TEST_F(ReceiverTest, WrongTrailerDropsTheFrameAndKeepsFlagsAndData) {
  for (size_t offset : {frame.size() - 2, frame.size() - 1}) {
    for (VBool client : {kTrue, kFalse}) {
      SCOPED_TRACE(testing::Message() << offset << " client " << client);
      flags.mblnClient = client;
      flags.mblnAwaitingResponse = kTrue;
      flags.mblnRequestPending = kFalse;
      r.mbytReceivedData = {0x55};
      Bytes bad = frame;
      bad[offset] = 0xAD;
      Deliver(bad);
      EXPECT_EQ(r.mlngReceivedCount, 0);
      EXPECT_EQ(flags.mblnAwaitingResponse, kTrue);
      EXPECT_EQ(flags.mblnRequestPending, kFalse);
      EXPECT_EQ(r.mbytReceivedData, Bytes{0x55});
      EXPECT_EQ(offset == frame.size() - 2 ? r.mtypReceiveTail.bytETX : r.mtypReceiveTail.bytEOM, 0xAD);
      Deliver(frame);
      if (client != kFalse) {
        EXPECT_EQ(flags.mblnAwaitingResponse, kFalse);
      } else {
        EXPECT_EQ(flags.mblnRequestPending, kTrue);
      }
      EXPECT_EQ(r.mbytReceivedData, framePayload);
    }
  }
}

TEST_F(ReceiverTest, AClientDropsWhatFollowsItsReplyInTheSameNotification) {
  AwaitReply();
  const Bytes second = MakeFrame(mGETSTATUS, 1, payload);
  Deliver(Concat({frame, second, Bytes(second.begin(), second.begin() + 10)}));
  ExpectCompleted(frame, framePayload);
  EXPECT_EQ(r.framesCompleted, 1u);
  // Nothing of what followed was kept: the next reply is completed by its own bytes.
  AwaitReply();
  Deliver(second, 0, 10);
  EXPECT_EQ(r.mlngReceivedCount, 10);
  Deliver(second, 10, second.size());
  ExpectCompleted(second, payload);
}

TEST_F(ReceiverTest, AServerKeepsEveryRequestInOrderAlsoSeveralInOneNotification) {
  flags.mblnClient = kFalse;
  const Bytes second = MakeFrame(mCOOLEROFF, 0, {});
  const Bytes third = MakeFrame(mGETSTATUS, 0, payload);
  // Two whole requests and the first ten bytes of a third in one notification, the rest later.
  Deliver(Concat({frame, second, Bytes(third.begin(), third.begin() + 10)}));
  EXPECT_EQ(flags.mblnRequestPending, kTrue);
  EXPECT_EQ(r.requests.size(), 2u);
  EXPECT_EQ(r.mlngReceivedCount, 10);
  Deliver(third, 10, third.size());
  ASSERT_EQ(r.requests.size(), 3u);

  EXPECT_EQ(r.TakeRequest(), r.connection);
  EXPECT_EQ(r.mtypReceiveHead.intCommand, mGETTEMPERATURE);
  EXPECT_EQ(r.mbytReceivedData, framePayload);
  EXPECT_EQ(flags.mblnRequestPending, kTrue);
  r.TakeRequest();
  EXPECT_EQ(r.mtypReceiveHead.intCommand, mCOOLEROFF);
  EXPECT_EQ(r.mbytReceivedData, framePayload);  // no payload: the earlier one stays
  r.TakeRequest();
  EXPECT_EQ(r.mtypReceiveHead.intCommand, mGETSTATUS);
  EXPECT_EQ(r.mbytReceivedData, payload);
  EXPECT_EQ(flags.mblnRequestPending, kFalse);
}

// What follows a whole request in the same notification is kept only while it can be the
// beginning of a frame: stray bytes are dropped as a frame that fails its test is, and do not
// swallow the request that comes next.
TEST_F(ReceiverTest, AServerKeepsWhatFollowsARequestOnlyWhileItCanBeginAFrame) {
  const Bytes next = MakeFrame(mGETSTATUS, 0, payload);
  Bytes badSizes(next.begin(), next.begin() + 24);
  PutLong(badSizes.data() + 4, 31);  // message size one more than the data size gives
  Bytes badHeaderMarker(next.begin(), next.begin() + 12);
  badHeaderMarker[8] = 0x00;
  const struct {
    const char* what;
    Bytes after;
    size_t kept;
  } cases[] = {
      {"a line end", {'\r', '\n'}, 0},
      {"one byte that is no start marker", {0x00}, 0},
      {"a start marker and a wrong header marker", badHeaderMarker, 0},
      {"a whole header whose sizes disagree", badSizes, 0},
      {"the start of the next request", Bytes(next.begin(), next.begin() + 21), 21},
      {"the next request's header", Bytes(next.begin(), next.begin() + 24), 24},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    flags.mblnClient = kFalse;
    r.requests.clear();
    r.mlngReceivedCount = 0;
    Deliver(Concat({frame, c.after}));
    ASSERT_EQ(r.requests.size(), 1u);
    EXPECT_EQ(r.mlngReceivedCount, static_cast<int32_t>(c.kept));
    // The next request arrives whole, or the rest of it after what was kept.
    Deliver(next, c.kept, next.size());
    ASSERT_EQ(r.requests.size(), 2u);
    EXPECT_EQ(r.requests[1].head.intCommand, mGETSTATUS);
    EXPECT_EQ(r.requests[1].payload, payload);
    EXPECT_EQ(r.mlngReceivedCount, 0);
  }
}

// The memory that waiting requests take is counted as allocated, and bounded per connection: a
// next connection's requests are not refused for what a departed one left waiting.
TEST_F(ReceiverTest, WaitingRequestsAreBoundedByTheirMemoryPerConnection) {
  flags.mblnClient = kFalse;
  const size_t third = FrameReceiver::kMaxQueuedBytes / 3 + 1;
  const Bytes big = MakeFrame(mI2CBURSTWRITE, 0, Bytes(third, 1));
  for (int i = 0; i < 3; ++i) Deliver(big);
  EXPECT_EQ(r.requests.size(), 2u);
  EXPECT_EQ(r.requestsDropped, 1u);
  r.NewConnection();
  Deliver(big);
  EXPECT_EQ(r.requests.size(), 3u);
}

TEST_F(ReceiverTest, ARequestIsTaggedWithItsConnectionAndOutlivesIt) {
  flags.mblnClient = kFalse;
  Deliver(frame);
  const uint64_t first = r.connection;
  Deliver(frame, 0, 30);  // a partial frame of the departing peer
  r.NewConnection();
  EXPECT_EQ(r.mlngReceivedCount, 0);
  Deliver(MakeFrame(mGETSTATUS, 0, payload));
  EXPECT_EQ(r.TakeRequest(), first);
  EXPECT_EQ(r.mtypReceiveHead.intCommand, mGETTEMPERATURE);
  EXPECT_EQ(r.TakeRequest(), r.connection);
  EXPECT_NE(r.connection, first);
  EXPECT_EQ(r.mtypReceiveHead.intCommand, mGETSTATUS);
}

TEST_F(ReceiverTest, ClientWithNoRequestWaitingDropsEveryByte) {
  flags.mblnClient = kTrue;
  flags.mblnAwaitingResponse = kFalse;
  r.mbytReceivedData = {0x55};
  r.mbytChunk = {0x66};
  const auto head = r.mtypReceiveHead.intCommand;
  Deliver(frame);
  Deliver(frame, 0, 5);
  EXPECT_EQ(r.mlngReceivedCount, 0);
  EXPECT_EQ(r.mbytReceivedData, Bytes{0x55});
  EXPECT_EQ(r.mbytChunk, Bytes{0x66});
  EXPECT_EQ(r.mtypReceiveHead.intCommand, head);
  EXPECT_EQ(flags.mblnAwaitingResponse, kFalse);
  // Once a reply is complete, what follows is dropped until the next request.
  AwaitReply();
  Deliver(frame);
  ExpectCompleted(frame, framePayload);
  Deliver(MakeFrame(mGETSTATUS, 7, payload));
  EXPECT_EQ(r.mbytReceivedData, framePayload);
  EXPECT_EQ(r.mlngReceivedCount, 0);
}

TEST_F(ReceiverTest, ServerAcceptsWhateverAwaitingResponseHolds) {
  for (VBool awaiting : {kTrue, kFalse}) {
    flags.mblnClient = kFalse;
    flags.mblnAwaitingResponse = awaiting;
    flags.mblnRequestPending = kFalse;
    Deliver(frame);
    EXPECT_EQ(flags.mblnRequestPending, kTrue);
    EXPECT_EQ(flags.mblnAwaitingResponse, awaiting);
    EXPECT_EQ(r.mbytReceivedData, framePayload);
  }
}

TEST_F(ReceiverTest, DataSizeZeroKeepsTheEarlierPayload) {
  AwaitReply();
  r.mbytReceivedData = {7, 7, 7};
  const Bytes empty = MakeFrame(mCOOLEROFF, 20002, {});
  Deliver(empty);
  ExpectCompleted(empty, {7, 7, 7});
}

TEST_F(ReceiverTest, HeadersThatNoSenderMakesAreDroppedAtOnce) {
  struct Case {
    const char* what;
    int32_t messageSize;
    int32_t dataSize;
  } cases[] = {
      {"message size 4 too large", 34, 4},
      {"message size 1 too small", 29, 4},
      {"message size without the header", 6, 4},
      {"negative data size, sizes agree", 25, -1},
      {"negative sizes", -1, -27},
      {"message size 0", 0, -26},
      {"one byte above the largest frame", kMaxFrameSize + 1, kMaxFrameSize - 25},
      {"largest 32-bit message size", 0x7FFFFFFF, 0x7FFFFFFF - 26},
      {"data size whose sum wraps", static_cast<int32_t>(0x7FFFFFFFu + 26u), 0x7FFFFFFF},
      {"largest data size, message size 0x7FFFFFFF", 0x7FFFFFFF, 0x7FFFFFFF},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    AwaitReply();
    r.mbytReceivedData = {0x55};
    Deliver(Header(c.messageSize, c.dataSize));
    EXPECT_EQ(r.mlngReceivedCount, 0);
    EXPECT_EQ(flags.mblnAwaitingResponse, kTrue);
    EXPECT_EQ(r.mbytReceivedData, Bytes{0x55});
    EXPECT_EQ(r.mtypReceiveHead.lngMessageSize, c.messageSize);
    Deliver(frame);
    ExpectCompleted(frame, framePayload);
  }
}

TEST_F(ReceiverTest, LargestFrameIsAccumulated) {
  AwaitReply();
  Deliver(Header(kMaxFrameSize, kMaxFrameSize - 26));
  EXPECT_EQ(r.mlngReceivedCount, 28);
  EXPECT_EQ(flags.mblnAwaitingResponse, kTrue);
}

TEST_F(ReceiverTest, LargeFrameGrowsTheBufferGeometricallyAndKeepsItsCapacity) {
  const Bytes big = MakeFrame(mI2CBURSTREAD, 20002, Bytes(1 << 16, 0x3C));
  flags.mblnClient = kFalse;
  std::set<size_t> capacities;
  for (size_t i = 0; i < big.size(); ++i) {
    Deliver(big, i, i + 1);
    capacities.insert(r.mbytReceiveBuffer.capacity());
  }
  EXPECT_EQ(flags.mblnRequestPending, kTrue);
  EXPECT_EQ(r.mbytReceivedData.size(), size_t{1} << 16);
  EXPECT_LE(capacities.size(), 24u);  // one growth per doubling, not one per piece
  // The next frame reuses the buffer: no new allocation.
  const uint8_t* storage = r.mbytReceiveBuffer.data();
  flags.mblnRequestPending = kFalse;
  for (size_t i = 0; i < big.size(); i += 1000) Deliver(big, i, std::min(big.size(), i + 1000));
  EXPECT_EQ(flags.mblnRequestPending, kTrue);
  EXPECT_EQ(r.mbytReceiveBuffer.data(), storage);
}

}  // namespace
}  // namespace ccdlink::test
