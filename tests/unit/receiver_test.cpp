// Reassembly of frames from pieces of the byte stream.

#include <gtest/gtest.h>

#include <set>

#include "support/StandIns.h"

namespace ccdlink::test {
namespace {

struct ReceiverTest : ::testing::Test {
  StandIns parts;
  CcdLink link{parts.Parts()};
  CcdLinkImpl& d = CcdLinkTestPeer::Of(link);

  const Bytes payload = {1, 2, 3, 4};
  const Bytes frame = MakeFrame(mGETTEMPERATURE, 20002, {1, 2, 3, 4, 5, 6, 7, 8});
  const Bytes framePayload = {1, 2, 3, 4, 5, 6, 7, 8};

  void Deliver(const Bytes& b) { parts.data->DeliverReceive(b); }
  void Deliver(const Bytes& b, size_t from, size_t to) {
    parts.data->DeliverReceive(std::span<const uint8_t>(b.data() + from, to - from));
  }
  /// A client with its request sent, waiting for the reply.
  void AwaitReply() {
    d.mblnClient = kTrue;
    d.mblnAwaitingResponse = kTrue;
    d.receiver.mlngReceivedCount = 0;
  }
  /// The frame was taken as the reply: flag down, payload and header in place, receiver idle.
  void ExpectCompleted(const Bytes& f, const Bytes& p) {
    EXPECT_EQ(d.mblnAwaitingResponse, kFalse);
    EXPECT_EQ(d.receiver.mlngReceivedCount, 0);
    EXPECT_EQ(d.receiver.mbytReceivedData, p);
    EXPECT_EQ(d.receiver.mtypReceiveHead.intCommand, GetInteger(f.data() + 10));
    EXPECT_EQ(d.receiver.mtypReceiveHead.lngErrorReturn, GetLong(f.data() + 12));
    EXPECT_EQ(d.receiver.mtypReceiveHead.lngDataSize, GetLong(f.data() + 16));
  }
  /// Header bytes with the given size fields, then a few payload bytes.
  static Bytes Header(int32_t messageSize, int32_t dataSize) {
    return Concat({{0xAA, 0, 0, 0}, LE(messageSize), {0xAB, 0, 13, 0}, LE(20002), LE(dataSize), {0xAC, 0xAD, 0, 0},
                   {9, 9, 9, 9}});
  }
};

TEST_F(ReceiverTest, FrameInOneNotificationIsCompleteAtItsEnd) {
  AwaitReply();
  Deliver(frame);
  ExpectCompleted(frame, framePayload);
  EXPECT_EQ(d.receiver.mbytChunk, frame);
  EXPECT_EQ(d.receiver.mtypReceiveTail.bytETX, 0xAE);
  EXPECT_EQ(d.receiver.mtypReceiveTail.bytEOM, 0xAF);
}

TEST_F(ReceiverTest, FrameSplitAnywhereIsCompleteOnlyWithItsLastByte) {
  for (size_t cut = 1; cut < frame.size(); ++cut) {
    SCOPED_TRACE(cut);
    d.receiver.mbytReceivedData = {0x55};
    AwaitReply();
    Deliver(frame, 0, cut);
    EXPECT_EQ(d.mblnAwaitingResponse, kTrue);
    EXPECT_EQ(d.receiver.mlngReceivedCount, static_cast<int32_t>(cut));
    EXPECT_EQ(d.receiver.mbytReceivedData, Bytes{0x55});
    Deliver(frame, cut, frame.size());
    ExpectCompleted(frame, framePayload);
  }
}

TEST_F(ReceiverTest, FrameInThreePiecesSplitAnywhere) {
  const Bytes f = MakeFrame(mGETSTATUS, 20002, payload);
  for (size_t a = 1; a + 1 < f.size(); ++a) {
    for (size_t b = a + 1; b < f.size(); ++b) {
      SCOPED_TRACE(testing::Message() << a << "," << b);
      d.receiver.mbytReceivedData.clear();
      AwaitReply();
      Deliver(f, 0, a);
      Deliver(f, a, b);
      ASSERT_EQ(d.mblnAwaitingResponse, kTrue);
      ASSERT_EQ(d.receiver.mlngReceivedCount, static_cast<int32_t>(b));
      Deliver(f, b, f.size());
      ExpectCompleted(f, payload);
    }
  }
}

TEST_F(ReceiverTest, ByteByByteInTheServerRole) {
  d.mblnClient = kFalse;
  for (size_t i = 0; i < frame.size(); ++i) {
    EXPECT_EQ(d.mblnRequestPending, kFalse) << i;
    Deliver(frame, i, i + 1);
  }
  EXPECT_EQ(d.mblnRequestPending, kTrue);
  EXPECT_EQ(d.receiver.mbytReceivedData, framePayload);
  EXPECT_EQ(d.receiver.mlngReceivedCount, 0);
}

TEST_F(ReceiverTest, WrongHeaderMarkerDropsEverythingAt24Bytes) {
  for (size_t offset : {0u, 8u, 20u, 21u}) {
    SCOPED_TRACE(offset);
    AwaitReply();
    d.receiver.mbytReceivedData = {0x55};
    Bytes bad = frame;
    bad[offset] = 0x00;
    Deliver(bad, 0, 23);
    EXPECT_EQ(d.receiver.mlngReceivedCount, 23);
    Deliver(bad, 23, bad.size());
    EXPECT_EQ(d.receiver.mlngReceivedCount, 0);
    EXPECT_EQ(d.mblnAwaitingResponse, kTrue);
    EXPECT_EQ(d.receiver.mbytReceivedData, Bytes{0x55});
    // The rejected header stays for inspection.
    Bytes head(24);
    WriteHead(d.receiver.mtypReceiveHead, head.data());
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
      d.mblnClient = client;
      d.mblnAwaitingResponse = kTrue;
      d.mblnRequestPending = kFalse;
      d.receiver.mbytReceivedData = {0x55};
      Bytes bad = frame;
      bad[offset] = 0xAD;
      Deliver(bad);
      EXPECT_EQ(d.receiver.mlngReceivedCount, 0);
      EXPECT_EQ(d.mblnAwaitingResponse, kTrue);
      EXPECT_EQ(d.mblnRequestPending, kFalse);
      EXPECT_EQ(d.receiver.mbytReceivedData, Bytes{0x55});
      EXPECT_EQ(offset == frame.size() - 2 ? d.receiver.mtypReceiveTail.bytETX : d.receiver.mtypReceiveTail.bytEOM, 0xAD);
      Deliver(frame);
      if (client != kFalse) {
        EXPECT_EQ(d.mblnAwaitingResponse, kFalse);
      } else {
        EXPECT_EQ(d.mblnRequestPending, kTrue);
      }
      EXPECT_EQ(d.receiver.mbytReceivedData, framePayload);
    }
  }
}

TEST_F(ReceiverTest, SecondFrameInTheSameNotificationIsDropped) {
  d.mblnClient = kFalse;
  const Bytes second = MakeFrame(mGETSTATUS, 1, payload);
  Deliver(Concat({frame, second}));
  EXPECT_EQ(d.mblnRequestPending, kTrue);
  EXPECT_EQ(d.receiver.mtypReceiveHead.intCommand, mGETTEMPERATURE);
  EXPECT_EQ(d.receiver.mbytReceivedData, framePayload);
  EXPECT_EQ(d.receiver.mlngReceivedCount, 0);
  // Nothing of the second frame was kept: a request taken now is completed by its own bytes.
  d.mblnRequestPending = kFalse;
  Deliver(second, 0, 10);
  EXPECT_EQ(d.receiver.mlngReceivedCount, 10);
  Deliver(second, 10, second.size());
  EXPECT_EQ(d.mblnRequestPending, kTrue);
  EXPECT_EQ(d.receiver.mbytReceivedData, payload);
}

TEST_F(ReceiverTest, ClientWithNoRequestWaitingDropsEveryByte) {
  d.mblnClient = kTrue;
  d.mblnAwaitingResponse = kFalse;
  d.receiver.mbytReceivedData = {0x55};
  d.receiver.mbytChunk = {0x66};
  const auto head = d.receiver.mtypReceiveHead.intCommand;
  Deliver(frame);
  Deliver(frame, 0, 5);
  EXPECT_EQ(d.receiver.mlngReceivedCount, 0);
  EXPECT_EQ(d.receiver.mbytReceivedData, Bytes{0x55});
  EXPECT_EQ(d.receiver.mbytChunk, Bytes{0x66});
  EXPECT_EQ(d.receiver.mtypReceiveHead.intCommand, head);
  EXPECT_EQ(d.mblnAwaitingResponse, kFalse);
  // Once a reply is complete, what follows is dropped until the next request.
  AwaitReply();
  Deliver(frame);
  ExpectCompleted(frame, framePayload);
  Deliver(MakeFrame(mGETSTATUS, 7, payload));
  EXPECT_EQ(d.receiver.mbytReceivedData, framePayload);
  EXPECT_EQ(d.receiver.mlngReceivedCount, 0);
}

TEST_F(ReceiverTest, ServerAcceptsWhateverAwaitingResponseHolds) {
  for (VBool awaiting : {kTrue, kFalse}) {
    d.mblnClient = kFalse;
    d.mblnAwaitingResponse = awaiting;
    d.mblnRequestPending = kFalse;
    Deliver(frame);
    EXPECT_EQ(d.mblnRequestPending, kTrue);
    EXPECT_EQ(d.mblnAwaitingResponse, awaiting);
    EXPECT_EQ(d.receiver.mbytReceivedData, framePayload);
  }
}

TEST_F(ReceiverTest, DataSizeZeroKeepsTheEarlierPayload) {
  AwaitReply();
  d.receiver.mbytReceivedData = {7, 7, 7};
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
    d.receiver.mbytReceivedData = {0x55};
    Deliver(Header(c.messageSize, c.dataSize));
    EXPECT_EQ(d.receiver.mlngReceivedCount, 0);
    EXPECT_EQ(d.mblnAwaitingResponse, kTrue);
    EXPECT_EQ(d.receiver.mbytReceivedData, Bytes{0x55});
    EXPECT_EQ(d.receiver.mtypReceiveHead.lngMessageSize, c.messageSize);
    Deliver(frame);
    ExpectCompleted(frame, framePayload);
  }
}

TEST_F(ReceiverTest, LargestFrameIsAccumulated) {
  AwaitReply();
  Deliver(Header(kMaxFrameSize, kMaxFrameSize - 26));
  EXPECT_EQ(d.receiver.mlngReceivedCount, 28);
  EXPECT_EQ(d.mblnAwaitingResponse, kTrue);
}

TEST_F(ReceiverTest, LargeFrameGrowsTheBufferGeometricallyAndKeepsItsCapacity) {
  const Bytes big = MakeFrame(mI2CBURSTREAD, 20002, Bytes(1 << 16, 0x3C));
  d.mblnClient = kFalse;
  std::set<size_t> capacities;
  for (size_t i = 0; i < big.size(); ++i) {
    Deliver(big, i, i + 1);
    capacities.insert(d.receiver.mbytReceiveBuffer.capacity());
  }
  EXPECT_EQ(d.mblnRequestPending, kTrue);
  EXPECT_EQ(d.receiver.mbytReceivedData.size(), size_t{1} << 16);
  EXPECT_LE(capacities.size(), 24u);  // one growth per doubling, not one per piece
  // The next frame reuses the buffer: no new allocation.
  const uint8_t* storage = d.receiver.mbytReceiveBuffer.data();
  d.mblnRequestPending = kFalse;
  for (size_t i = 0; i < big.size(); i += 1000) Deliver(big, i, std::min(big.size(), i + 1000));
  EXPECT_EQ(d.mblnRequestPending, kTrue);
  EXPECT_EQ(d.receiver.mbytReceiveBuffer.data(), storage);
}

TEST_F(ReceiverTest, ASendDropsThePartialFrame) {
  AwaitReply();
  Deliver(frame, 0, 30);
  EXPECT_EQ(d.receiver.mlngReceivedCount, 30);
  d.exchange.SendData(Bytes{1});
  EXPECT_EQ(d.receiver.mlngReceivedCount, 0);
  Deliver(frame);
  ExpectCompleted(frame, framePayload);
}

}  // namespace
}  // namespace ccdlink::test
